// The broker accounts every program of the system shares: one row per program account (its name and
// ACL rules) and the ACL templates of the panel users' roles.
#pragma once

#include <cstddef>

struct BrokerAccountRow {
    const char* account;
    const char* acl;  // "topic <access> <filter>" lines
};

constexpr size_t kBrokerAccountCount = 13;
extern const BrokerAccountRow BrokerAccountTable[kBrokerAccountCount];

// The ACL template of a role, its "#role_..." comment first; null for a role that may not log in.
const char* RoleAclTemplate(int role);

// The role comments in the order the ACL file reader compares them, with their roles.
struct RoleComment {
    const char* comment;
    int role;
};
constexpr size_t kRoleCommentCount = 6;
extern const RoleComment RoleComments[kRoleCommentCount];

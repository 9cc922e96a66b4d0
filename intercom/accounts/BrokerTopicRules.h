// What the broker grants beyond the rules as written: an answer or event that one program owns is
// writable only by that program's account, roles below the administrator read no topic that
// carries a password, key or code in clear, a user writes a section (or a restore) only when it
// may read all of it, and a custom user's rules follow its rights.
#pragma once

#include <cstdint>
#include <string>

// The rules of a program account's row as the ACL file carries them: write narrowed to the topics
// the account may publish.
std::string ProgramAclRules(const char* account, const char* rules);

// A user's rules ("#role_..." comment first) from its role and, for a custom user, its rights;
// empty for a role that may not log in.
std::string RoleAclRules(int role, uint32_t rights);

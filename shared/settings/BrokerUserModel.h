// A panel user as a broker account (name, plain password, role, rights) and the list of them that
// the account store reads back from the broker files.
#pragma once

#include <cstdint>
#include <set>

#include "json/JsonArray.h"
#include "json/JsonObject.h"

// Role values; any other value reads as kRoleNone.
enum BrokerRole : int {
    kRoleNone = -1,
    kRoleViewer = 0,
    kRoleRtspUser = 30,
    kRoleApiUser = 40,
    kRoleOperator = 100,
    kRoleAdmin = 255,
    kRoleCustomUser = 500,
};

class BrokerUserModel : public JsonObject {
public:
    static constexpr int kNameSize = 65;      // 64 characters and the NUL
    static constexpr int kPasswordSize = 65;  // 64 characters and the NUL
    // The rights table of the settings record: entries for the first users of the list, each
    // name in a 64-byte field with its NUL. A user without an entry reads back with rights 0.
    static constexpr int kRightsEntries = 10;
    static constexpr int kRightsNameSize = 64;

    BrokerUserModel();
    BrokerUserModel(const char* name, const char* password, int role);

    // A known role value, else kRoleNone.
    static int NormaliseRole(int role);
    // The account rules both the intercom and the REST API check with. A name: 1 to 63 letters,
    // digits, "-" or "_", not ending in "_lcl" (any letter case); 63, so that the rights table
    // holds every name whole.
    static bool IsValidName(const char* name);
    // A password: 1 to 64 characters, each a letter, a digit or one of "$!%*?&_-".
    static bool HasPasswordCharacters(const char* password);

    // Fails unless the text carried "role"; the role is normalised.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;
    void CloneFrom(JsonObject* other) override;
    // Same name without regard to letter case.
    bool Equals(JsonObject* other) override;

    JsonStringField* name;
    JsonStringField* password;
    JsonIntField* role;
    JsonUIntField* rights;  // interpreted by the API program; kept in the settings record only
};

class BrokerUsersList : public JsonArray {
public:
    enum class FilterMode { kKeep, kRemove };

    BrokerUsersList() : JsonArray(true) {}

    JsonObject* CreateItem() override { return new BrokerUserModel(); }

    BrokerUserModel* At(size_t index) const { return static_cast<BrokerUserModel*>(items[index]); }
    size_t Count() const { return items.size(); }
    // The first user of that name (letter case ignored), or null.
    BrokerUserModel* FindByName(const char* name) const;
    // Keep mode drops every user whose role is not in roles; remove mode those whose role is.
    void FilterByRoles(FilterMode mode, const std::set<int>& roles);
    void MaskPasswords();
    // Takes the user out and deletes it.
    void Erase(BrokerUserModel* user);
    // Whether the rights table keeps the rights of the user at that place of the list: rights 0
    // need no entry; others need one of the first entries and a name the entry holds whole.
    static bool RightsKept(size_t index, const char* name, uint32_t rights);
    // Whether the table keeps the rights of every user of the list.
    bool RightsKept() const;
};

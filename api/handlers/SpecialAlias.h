// The targets of the SOS, concierge and external buttons: alias records under fixed keys.
#pragma once

#include <string>
#include <vector>

class ApiAlias;

struct SpecialAliasInfo {
    std::string sipNumber;
    std::string analogNumber;
    std::string callType;
};

// The first alias of the list with exactly this key; all empty when none has it.
SpecialAliasInfo FindSpecialAlias(const std::vector<ApiAlias>& aliases, const std::string& key);

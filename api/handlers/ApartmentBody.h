// The readers of an apartment body that the apartment, key and code routes share. Each returns 0
// or the API error of the first value it refuses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/server/RequestParams.h"

class AliasesClient;

// An array of code texts under key becomes an array of {"code", "code_time": ""} objects.
void NormalizeCodeList(RequestParams& body, const std::string& key);
// "door_access": doors 1 to 6; absent keeps the list.
int ParseDoorAccess(const RequestParams& body, std::vector<int32_t>& doors);
// "access_codes": codes with their times, none held by another apartment or public; absent keeps
// the codes.
int ParseApartmentCodes(AliasesClient& client, const RequestParams& body, const std::string& id,
                        std::map<std::string, int32_t>& codes);
// "rfids": keys none of which is held by another apartment or public; absent keeps the keys.
int ParseApartmentRfids(AliasesClient& client, const RequestParams& body, const std::string& id,
                        std::vector<std::string>& rfids);

// Public RFID keys and access codes over REST, and the listings of every key and code of the
// directory. A public key or code is an alias item without an apartment.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/AliasRecords.h"
#include "api/handlers/ApartmentBody.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/CallValues.h"
#include "common/runtime/StopSignal.h"

namespace {

constexpr size_t kMaxPack = 400;
const char kTimeFormat[] = "%d/%m/%Y %H:%M";

// The door list of a body; missing or not an array of integers gives none.
std::vector<int32_t> ReadDoors(const RequestParams& body) {
    std::vector<int32_t> doors;
    if (!RequestParams::FromMember(body, "door_access").GetIntList("", doors)) {
        doors.clear();
    }
    return doors;
}

// Whether the body holds a door list at all; none read when it does not.
bool ReadDoorsIfGiven(const RequestParams& body, std::vector<int32_t>& doors) {
    if (body.Has("door_access") &&
        RequestParams::FromMember(body, "door_access").GetIntList("", doors)) {
        return true;
    }
    doors.clear();
    return false;
}

// A door an item's output set cannot hold is refused, never dropped: true with the 400 set.
bool RefusedDoors(const std::vector<int32_t>& doors, HttpResponse& response) {
    if (IsOutputSetDoorList(doors)) {
        return false;
    }
    RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "door_access");
    return true;
}

std::string DoorsJson(const std::vector<int32_t>& doors) {
    JsonStringBuilder json(true);
    json.AddIntItemsFrom(doors);
    return json.Finish();
}

bool PathParam(const HttpRequest& request, const char* name, std::string& value) {
    auto found = request.pathParams.find(name);
    if (found == request.pathParams.end()) {
        return false;
    }
    value = found->second;
    return true;
}

// The key or code named in the path; false with the 400 reply set when missing or malformed.
bool ReadPathValue(const HttpRequest& request, const char* name, bool (*valid)(const std::string&),
                   int wrongError, HttpResponse& response, std::string& value) {
    if (!PathParam(request, name, value)) {
        RefusalReply(response, API_ERROR_WRONG_PARAMETERS, name);
        return false;
    }
    if (!valid(value)) {
        FailReply(response, 400, wrongError);
        return false;
    }
    return true;
}

// The audit line of a read by key or code; the secret itself stays off the remote log.
void AuditMasked(const HttpRequest& request, const char* resource) {
    HttpRequest masked;
    masked.method = request.method;
    masked.authorization = request.authorization;
    masked.path = std::string("/v1/") + resource + "/***";
    AuditRequest(masked);
}

std::string FailureItem(const char* key, const std::string& entry, int code) {
    JsonStringBuilder item;
    item.AddString(key, entry)
        .AddString("status", "fail")
        .AddRawValue("error", MakeErrorMessageJson(code));
    return item.Finish();
}

// The reply of a single add that failed: 507 when the directory is full, else 500.
HttpResponse& AddFailReply(HttpResponse& response, int32_t result) {
    if (result == AliasesClient::kDirectoryFull) {
        return DirectoryFullReply(response);
    }
    return FailReply(response, 500, API_ERROR_INTERNAL);
}

// A pack the directory had room for only in part: 206 with a failure item for each entry it did
// not keep (entries: those sent, in the order sent), after the failures found before.
void FullPackReply(AliasesClient& client, HttpResponse& response, JsonStringBuilder& failures,
                   const char* key, const std::vector<std::string>& entries) {
    for (size_t i = client.FirstNotStored(); i < entries.size(); ++i) {
        JsonStringBuilder item;
        item.AddString(key, entries[i])
            .AddString("status", "fail")
            .AddRawValue("error", DirectoryFullMessageJson());
        failures.AddItem(item.Finish());
    }
    response.status = 206;
    response.SetBody(failures.Finish());
}

// The answer of a pack's add: 206 for dropped non-unique records, 500 for a failed add.
bool JudgePackAdd(AliasesClient& client, HttpResponse& response, int32_t result) {
    if (result == API_ERROR_APARTMENT_EXISTS) {
        response.status = 206;
        response.SetBody(
            MakeErrorJsonWithDetail(API_ERROR_CODES_NOT_UNIQUE,
                                    "number of non-unique records: " + client.NonUniqueCount()));
        return false;
    }
    if (result == API_ERROR_INTERNAL) {
        EmptyReply(response, 500);
        return false;
    }
    return true;
}

enum class Listing { kPublic, kApartment, kAll };

bool Listed(const std::string& apartment, Listing listing) {
    switch (listing) {
        case Listing::kPublic:
            return apartment.empty();
        case Listing::kApartment:
            return IsValidAliasKey(apartment);
        case Listing::kAll:
            break;
    }
    return true;
}

// A listing of keys or codes: `value` picks the records' key or code, `write` adds its fields.
// A walk that stopped part-way is no listing.
template <typename Record, typename Value, typename Writer>
HttpResponse ListRecords(const HttpRequest& request, const std::vector<Record>& records, bool whole,
                         Listing listing, Value value, Writer write) {
    HttpResponse response = StartReply(200);
    AuditRequest(request);
    if (!whole) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    JsonStringBuilder array(true);
    for (const Record& record : records) {
        if (value(record).empty() || !Listed(record.apartment, listing)) {
            continue;
        }
        JsonStringBuilder item;
        write(item, record);
        if (listing != Listing::kPublic && !record.apartment.empty()) {
            item.AddString("apartment", record.apartment);
        }
        array.AddItem(item.Finish());
    }
    response.SetBody(array.Finish());
    return response;
}

HttpResponse ListKeys(AliasesClient& client, const HttpRequest& request, Listing listing) {
    // Nobody reads a list whose client left: its wait ends, and the turn goes on to the next.
    const StopSignal::EndsWithClient mine;
    const std::vector<AccessKeyRecord>& records = client.LoadAllAccessKeys();
    return ListRecords(
        request, records, client.WalkWasWhole(), listing,
        [](const AccessKeyRecord& record) { return record.rfid; },
        [](JsonStringBuilder& item, const AccessKeyRecord& record) {
            item.AddString("rfid", record.rfid)
                .AddRawValue("door_access", DoorsJson(record.doorAccess));
        });
}

HttpResponse ListCodes(AliasesClient& client, const HttpRequest& request, Listing listing) {
    // Nobody reads a list whose client left: its wait ends, and the turn goes on to the next.
    const StopSignal::EndsWithClient mine;
    const std::vector<UnlockCodeRecord>& records = client.LoadAllUnlockCodes();
    return ListRecords(
        request, records, client.WalkWasWhole(), listing,
        [](const UnlockCodeRecord& record) { return record.code; },
        [](JsonStringBuilder& item, const UnlockCodeRecord& record) {
            item.AddString("code", record.code)
                .AddString("code_time", FormatUtcTime(record.codeTime, kTimeFormat))
                .AddRawValue("door_access", DoorsJson(record.doorAccess));
        });
}

// DELETE of a public key (kind 1) or code (kind 2): every item that holds it.
HttpResponse DeletePublic(AliasesClient& client, const HttpRequest& request,
                          const std::string& value, int32_t kind, int apartmentError) {
    HttpResponse response = StartReply(204);
    const AliasesClient::ItemsLookup items = client.FilterAliases(value, kind);
    // No answer is no verdict: the key or code may well be there still.
    if (!items.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (items.empty()) {
        return EmptyReply(response, 404);
    }
    std::string k;
    if (!items.front().GetString("k", k)) {
        return EmptyReply(response, 500);
    }
    if (!k.empty()) {
        return FailReply(response, 400, apartmentError);
    }
    // Done once the directory no longer finds it: another change's notice is no answer.
    if (!client.DeleteAliasItems(items, UserOf(request), [&client, &value, kind] {
            const AliasesClient::ItemsLookup left = client.FilterAliases(value, kind);
            return left.answered && left.empty();
        })) {
        return EmptyReply(response, 500);
    }
    return response;
}

}  // namespace

HttpResponse ApiController::OnAddRfid(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string key;
    if (!body.GetString("rfid", key)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "rfid");
    }
    const std::vector<int32_t> doors = ReadDoors(body);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    if (!IsValidHexKey(key)) {
        return FailReply(response, 400, API_ERROR_WRONG_RFID_FORMAT);
    }
    const DirectoryLookup<AccessKeyRecord> held = aliasesClient_->GetAccessKeyRecords(key);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (!held.rfid.empty()) {
        if (!held.apartment.empty()) {
            return FailReply(response, 400, API_ERROR_APARTMENT_RFID);
        }
        if (held.doorAccess == doors) {
            return FailReply(response, 400, API_ERROR_PUBLIC_RFID_EXISTS);
        }
    }
    AccessKeyRecord record;
    record.rfid = key;
    record.doorAccess = doors;
    if (const int32_t result = aliasesClient_->AddPublicKey(record, UserOf(request))) {
        return AddFailReply(response, result);
    }
    return response;
}

HttpResponse ApiController::OnAddRfidPack(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    const std::string user = UserOf(request);
    std::vector<std::string> entries;
    if (!body.Has("rfids") ||
        !RequestParams::FromMember(body, "rfids").GetStringList("", entries) ||
        entries.size() > kMaxPack) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "rfids");
    }
    const std::vector<int32_t> doors = ReadDoors(body);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    JsonStringBuilder failures(true);
    bool failed = false;
    std::vector<std::string> accepted;
    for (const std::string& entry : entries) {
        int code = 0;
        if (!IsValidHexKey(entry)) {
            code = API_ERROR_WRONG_RFID_FORMAT;
        } else if (std::find(accepted.begin(), accepted.end(), entry) != accepted.end()) {
            code = API_ERROR_RFID_REPEATED;
        } else {
            accepted.push_back(entry);
            continue;
        }
        failures.AddItem(FailureItem("rfid", entry, code));
        failed = true;
    }
    if (!accepted.empty()) {
        // Added as the code pack is, so that a refused add is reported.
        ApiAlias alias;
        alias.callType = CALL_TYPE_VOIP;
        alias.rfids = accepted;
        alias.doorAccess = doors;
        const int32_t result = aliasesClient_->AddAlias(alias, user);
        if (result == AliasesClient::kDirectoryFull) {
            FullPackReply(*aliasesClient_, response, failures, "rfid", accepted);
            return response;
        }
        if (!JudgePackAdd(*aliasesClient_, response, result)) {
            return response;
        }
    }
    if (failed) {
        response.SetBody(failures.Finish());
    }
    return response;
}

HttpResponse ApiController::OnGetRfid(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(200);
    AuditMasked(request, "rfids");
    std::string key;
    if (!ReadPathValue(request, "rfid", IsValidHexKey, API_ERROR_WRONG_RFID_FORMAT, response,
                       key)) {
        return response;
    }
    const DirectoryLookup<AccessKeyRecord> held = aliasesClient_->GetAccessKeyRecords(key);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (held.rfid.empty() || !held.apartment.empty()) {
        return EmptyReply(response, 404);
    }
    JsonStringBuilder json;
    json.AddString("rfid", held.rfid).AddRawValue("door_access", DoorsJson(held.doorAccess));
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::OnPatchRfid(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string key;
    if (!ReadPathValue(request, "rfid", IsValidHexKey, API_ERROR_WRONG_RFID_FORMAT, response,
                       key)) {
        return response;
    }
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::vector<int32_t> doors;
    const bool doorsGiven = ReadDoorsIfGiven(body, doors);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    const DirectoryLookup<AccessKeyRecord> held = aliasesClient_->GetAccessKeyRecords(key);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (held.rfid.empty()) {
        return EmptyReply(response, 404);
    }
    if (!held.apartment.empty()) {
        return FailReply(response, 400, API_ERROR_APARTMENT_RFID);
    }
    if (!doorsGiven || doors == held.doorAccess) {
        return response;
    }
    // The directory matches the key as stored, not in the short or lower-case form of the path.
    if (!aliasesClient_->UpdatePublicKey(held.rfid, held.doorAccess, doors, UserOf(request))) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    return response;
}

HttpResponse ApiController::OnDeleteRfid(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string key;
    if (!ReadPathValue(request, "rfid", IsValidHexKey, API_ERROR_WRONG_RFID_FORMAT, response,
                       key)) {
        return response;
    }
    return DeletePublic(*aliasesClient_, request, key, 1, API_ERROR_APARTMENT_RFID);
}

HttpResponse ApiController::OnListRfids(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ListKeys(*aliasesClient_, request, Listing::kPublic);
}

HttpResponse ApiController::OnListApartmentRfids(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ListKeys(*aliasesClient_, request, Listing::kApartment);
}

HttpResponse ApiController::OnListAllRfids(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ListKeys(*aliasesClient_, request, Listing::kAll);
}

HttpResponse ApiController::OnAddCode(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string code;
    if (!body.GetString("code", code)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "code");
    }
    const std::vector<int32_t> doors = ReadDoors(body);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    std::string timeText;
    if (body.Has("code_time") && !body.GetString("code_time", timeText)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "code_time");
    }
    int32_t time = 0;
    if (!IsDigitString(code) || !ParseRestDateTime(timeText, time)) {
        return FailReply(response, 400, API_ERROR_WRONG_ACCESS_CODE);
    }
    const DirectoryLookup<UnlockCodeRecord> held = aliasesClient_->GetUnlockCodeRecords(code);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (!held.code.empty()) {
        if (!held.apartment.empty()) {
            return FailReply(response, 400, API_ERROR_APARTMENT_CODE);
        }
        if (held.doorAccess == doors) {
            return FailReply(response, 400, API_ERROR_PUBLIC_CODE_EXISTS);
        }
    }
    UnlockCodeRecord record;
    record.code = code;
    record.doorAccess = doors;
    record.codeTime = time;
    if (const int32_t result = aliasesClient_->AddPublicCode(record, UserOf(request))) {
        return AddFailReply(response, result);
    }
    return response;
}

HttpResponse ApiController::OnAddCodePack(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    NormalizeCodeList(body, "codes");
    const std::string user = UserOf(request);
    std::vector<RequestParams> objects;
    if (!body.Has("codes") ||
        !RequestParams::FromMember(body, "codes").GetObjectArray("", objects)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "codes");
    }
    const std::vector<int32_t> doors = ReadDoors(body);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    // Byte order of the code texts; a repeated code keeps its first time and leaves no trace.
    std::map<std::string, std::string> collected;
    for (const RequestParams& object : objects) {
        std::string code, timeText;
        if (!object.GetString("code", code) || !object.GetString("code_time", timeText) ||
            collected.size() >= kMaxPack) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "codes");
        }
        collected.emplace(code, timeText);
    }
    JsonStringBuilder failures(true);
    bool failed = false;
    std::map<std::string, int32_t> accepted;
    for (const auto& [code, timeText] : collected) {
        int32_t time = 0;
        if (!IsDigitString(code) || !ParseRestDateTime(timeText, time)) {
            failures.AddItem(FailureItem("code", code, API_ERROR_WRONG_CODE_FORMAT));
            failed = true;
            continue;
        }
        accepted.emplace(code, time);
    }
    if (!accepted.empty()) {
        UnlockCodeRecord record;
        record.accessCodes = accepted;
        record.doorAccess = doors;
        const int32_t result = aliasesClient_->AddPublicCodes(record, user);
        if (result == AliasesClient::kDirectoryFull) {
            // Sent in the order of the collection.
            std::vector<std::string> sent;
            sent.reserve(accepted.size());
            for (const auto& entry : accepted) {
                sent.push_back(entry.first);
            }
            FullPackReply(*aliasesClient_, response, failures, "code", sent);
            return response;
        }
        if (!JudgePackAdd(*aliasesClient_, response, result)) {
            return response;
        }
    }
    if (failed) {
        response.SetBody(failures.Finish());
    }
    return response;
}

HttpResponse ApiController::OnGetCode(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(200);
    AuditMasked(request, "codes");
    std::string code;
    if (!ReadPathValue(request, "code", IsDigitString, API_ERROR_WRONG_ACCESS_CODE, response,
                       code)) {
        return response;
    }
    const DirectoryLookup<UnlockCodeRecord> held = aliasesClient_->GetUnlockCodeRecords(code);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (held.code.empty() || !held.apartment.empty()) {
        return EmptyReply(response, 404);
    }
    JsonStringBuilder json;
    json.AddString("code", held.code)
        .AddString("code_time", FormatUtcTime(held.codeTime, kTimeFormat))
        .AddRawValue("door_access", DoorsJson(held.doorAccess));
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::OnPatchCode(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string code;
    if (!ReadPathValue(request, "code", IsDigitString, API_ERROR_WRONG_ACCESS_CODE, response,
                       code)) {
        return response;
    }
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::vector<int32_t> doors;
    const bool doorsGiven = ReadDoorsIfGiven(body, doors);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    const DirectoryLookup<UnlockCodeRecord> held = aliasesClient_->GetUnlockCodeRecords(code);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (held.code.empty()) {
        return EmptyReply(response, 404);
    }
    if (!held.apartment.empty()) {
        return FailReply(response, 400, API_ERROR_APARTMENT_CODE);
    }
    int32_t time = 0;
    std::string timeText;
    if (body.GetString("code_time", timeText) && !ParseRestDateTime(timeText, time)) {
        return FailReply(response, 400, API_ERROR_WRONG_CODE_TIME);
    }
    if (!doorsGiven) {
        return response;
    }
    if (doors == held.doorAccess && time == held.codeTime) {
        return response;
    }
    if (!aliasesClient_->UpdatePublicCode(code, held.doorAccess, doors, time, UserOf(request))) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    return response;
}

HttpResponse ApiController::OnDeleteCode(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string code;
    if (!ReadPathValue(request, "code", IsDigitString, API_ERROR_WRONG_ACCESS_CODE, response,
                       code)) {
        return response;
    }
    return DeletePublic(*aliasesClient_, request, code, 2, API_ERROR_APARTMENT_CODE);
}

HttpResponse ApiController::OnListCodes(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ListCodes(*aliasesClient_, request, Listing::kPublic);
}

HttpResponse ApiController::OnListApartmentCodes(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ListCodes(*aliasesClient_, request, Listing::kApartment);
}

HttpResponse ApiController::OnListAllCodes(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ListCodes(*aliasesClient_, request, Listing::kAll);
}

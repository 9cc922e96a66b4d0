// The apartments of the directory over REST: create, replace, read, change and delete apartments,
// add and remove their keys and codes, and reset chosen line settings of every apartment. The
// directory is the intercom's; every change goes through the aliases client.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAliasSettings.h"
#include "api/handlers/ApartmentBody.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/DirectoryReplies.h"
#include "api/handlers/EntryKind.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/CallValues.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/runtime/StopSignal.h"
#include "log/Log.h"
#include "storage/CallerAliasLayouts.h"

namespace {

constexpr size_t kMaxDeletedIds = 200;

// When the SIP number is empty the analog number goes second in the packed value.
void ApplySeparatorRule(ApiAlias& alias) {
    if (alias.sipNumber.empty() && !alias.analogNumber.empty()) {
        alias.analogNumber = ";" + alias.analogNumber;
    }
}

bool HasSeparator(const RequestParams& body, const char* key) {
    std::string text;
    return body.GetString(key, text) && text.find(';') != std::string::npos;
}

// Body numbers, call type and lists over the apartment: 0 or the API error, with the key of a
// member of another type, or of a door list refused, in wrongType.
int ApplyApartmentBody(AliasesClient& client, const RequestParams& body, ApiAlias& alias,
                       std::string& wrongType) {
    // Numbers are texts: a member of another JSON type is refused, never dropped.
    std::string text;
    for (const char* key : {"sip_number", "analog_number", "call_type"}) {
        if (body.Has(key) && !body.GetString(key, text)) {
            wrongType = key;
            return key == std::string("call_type") ? API_ERROR_WRONG_CALL_TYPE
                                                   : API_ERROR_WRONG_SETTINGS_FORMAT;
        }
    }
    if (body.GetString("sip_number", text)) {
        alias.sipNumber = text;
    }
    if (body.GetString("analog_number", text)) {
        alias.analogNumber = text;
    }
    std::string callType;
    const bool hasCallType = body.GetString("call_type", callType);
    // Without a call type the stored one stays, and so does the way its numbers are packed.
    if (!hasCallType && alias.callType == CALL_TYPE_VOIP_AND_LINE) {
        ApplySeparatorRule(alias);
    }
    int code = ParseDoorAccess(body, alias.doorAccess);
    if (code != 0) {
        wrongType = "door_access";
        return code;
    }
    code = ParseApartmentCodes(client, body, alias.key, alias.accessCodes);
    if (code == 0) {
        code = ParseApartmentRfids(client, body, alias.key, alias.rfids);
    }
    if (code != 0) {
        return code;
    }
    // A separator inside a number would move the other number on reading back.
    for (const char* key : {"sip_number", "analog_number"}) {
        if (HasSeparator(body, key)) {
            wrongType = key;
            return API_ERROR_WRONG_SETTINGS_FORMAT;
        }
    }
    if (hasCallType) {
        const int32_t type = CallTypeFromText(callType);
        if (type < 0) {
            return API_ERROR_WRONG_CALL_TYPE;
        }
        alias.callType = type;
        if (type == CALL_TYPE_VOIP_AND_LINE) {
            ApplySeparatorRule(alias);
        }
        if (!alias.HasRequiredNumbers()) {
            wrongType = alias.sipNumber.empty() ? "sip_number" : "analog_number";
            return API_ERROR_WRONG_SETTINGS_FORMAT;
        }
    }
    // A peer-to-peer call keeps the SIP number alone: an analog number sent would be lost.
    std::string analog;
    if (alias.callType == CALL_TYPE_LOCAL_VOIP && body.GetString("analog_number", analog) &&
        !analog.empty()) {
        wrongType = "analog_number";
        return API_ERROR_WRONG_SETTINGS_FORMAT;
    }
    // The directory refuses numbers that do not fit its value field together.
    if (JoinAliasValue(alias.sipNumber, alias.analogNumber, alias.callType).size() >
        kCallerAliasTextBound[1]) {
        wrongType =
            alias.analogNumber.size() > alias.sipNumber.size() ? "analog_number" : "sip_number";
        return API_ERROR_WRONG_SETTINGS_FORMAT;
    }
    return 0;
}

HttpResponse& ApartmentRefusal(HttpResponse& response, int code, const std::string& wrongType) {
    FailReply(response, code == API_ERROR_INTERNAL ? 500 : 400, code);
    if (!wrongType.empty()) {
        response.SetBody(MakeErrorJsonWithDetail(code, "'" + wrongType + "'"));
    }
    return response;
}

// Puts the apartment back as it was before a failed add: whatever the add left under the id goes,
// the old items come back and are looked for.
bool RestoreApartment(AliasesClient& client, const std::string& id,
                      const std::vector<RequestParams>& items, const std::string& user) {
    const AliasesClient::ItemsLookup left = client.FilterAliases(id, AliasFilter::Alias);
    bool restored = left.answered && (left.empty() || client.DeleteAliasItems(left, user) ==
                                                          DirectoryOutcome::kDone);
    if (restored && !items.empty()) {
        restored = client.AddAliasItems(items, user) == DirectoryOutcome::kDone;
        const AliasesClient::ItemsLookup back = client.FilterAliases(id, AliasFilter::Alias);
        restored = restored && back.answered && !back.empty();
    }
    if (!restored) {
        Log("[E] restore of apartment %s failed", id.c_str());
        LogToRemoteSyslog(3, "restore of apartment %s failed", id.c_str());
    }
    return restored;
}

enum class AddFailure { kPost, kChange };

// Deletes the stored items, adds the apartment, then sends its line settings; on a failed add the
// old apartment is put back. False with the reply set on a failure.
bool StoreApartment(AliasesClient& client, HttpResponse& response,
                    const std::vector<RequestParams>& items, const ApiAlias& alias,
                    const ApiAliasSettings& record, const std::string& user, AddFailure kind) {
    if (!items.empty()) {
        const DirectoryOutcome deleted = client.DeleteAliasItems(items, user);
        if (deleted != DirectoryOutcome::kDone) {
            DirectoryFailReply(response, deleted);
            return false;
        }
    }
    const int32_t result = client.AddAlias(alias, user);
    if (result != 0) {
        const DirectoryOutcome outcome = AliasesClient::OutcomeOf(result);
        if (!RestoreApartment(client, alias.key, items, user)) {
            // A change that went out unconfirmed or that the directory could not store says so
            // even when the old apartment could not be put back.
            DirectoryFailReply(
                response, outcome == DirectoryOutcome::kFull ? DirectoryOutcome::kFailed : outcome);
        } else if (outcome != DirectoryOutcome::kFailed) {
            DirectoryFailReply(response, outcome);
        } else if (kind == AddFailure::kPost) {
            FailReply(response, 500, result);
        } else if (result == API_ERROR_APARTMENT_EXISTS) {
            EmptyReply(response, 400);
        } else {
            FailReply(response, 500, API_ERROR_INTERNAL);
        }
        return false;
    }
    // The apartment without its line settings is not the change asked for; an apartment without
    // a handset line has none for the set to change.
    const DirectoryOutcome settings = client.UpdateAliasSettings(record.ToMqttJson());
    if (settings != DirectoryOutcome::kDone && alias.KeepsLineSettings()) {
        DirectoryFailReply(response, settings);
        return false;
    }
    return true;
}

// A path or body apartment id: the alias key rules and no control character.
bool IsApartmentId(const std::string& id) {
    return IsValidAliasKey(id) && HasNoControlCharacters(id);
}

bool PathApartmentId(const HttpRequest& request, std::string& id) {
    auto found = request.pathParams.find("apartmentId");
    if (found == request.pathParams.end() || !IsApartmentId(found->second)) {
        return false;
    }
    id = found->second;
    return true;
}

// The stored items of apartment id: false with the reply set, 500 when the directory did not
// answer and 404 when it holds no such apartment.
bool FindApartment(AliasesClient& client, HttpResponse& response, const std::string& id,
                   AliasesClient::ItemsLookup& items) {
    items = client.FilterAliases(id, AliasFilter::Alias);
    if (!items.answered) {
        FailReply(response, 500, API_ERROR_INTERNAL);
        return false;
    }
    if (items.empty()) {
        FailReply(response, 404, API_ERROR_APARTMENT_NOT_FOUND);
        return false;
    }
    return true;
}

// What every route on a stored apartment reads first: the path's id, the body when the route
// takes one, and the apartment's items.
struct ApartmentStart {
    std::string id;
    RequestParams body;
    AliasesClient::ItemsLookup items;
};

enum class WithBody { kNo, kYes };

// False with the reply set: 400 for the id or the body, then as FindApartment.
bool StartApartment(AliasesClient& client, const HttpRequest& request, HttpResponse& response,
                    WithBody withBody, ApartmentStart& start) {
    if (!PathApartmentId(request, start.id)) {
        FailReply(response, 400, API_ERROR_WRONG_APARTMENT_ID);
        return false;
    }
    if (withBody == WithBody::kYes && !ParseBody(request.body, start.body)) {
        ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, start.body);
        return false;
    }
    return FindApartment(client, response, start.id, start.items);
}

// The line settings the body asks for over the apartment's stored set, into record: false with
// the reply set when the set cannot be read or the body is refused.
bool ReadSettingsChange(AliasesClient& client, HttpResponse& response, const RequestParams& body,
                        const ApiAlias& alias, ApiAliasSettings& record) {
    const DirectoryLookup<RequestParams> stored = client.RetrieveAliasSettings(alias);
    if (!stored.answered) {
        FailReply(response, 500, API_ERROR_INTERNAL);
        return false;
    }
    ApiAliasSettings second(alias.key);
    return ApiAliasSettings::FromRestJson(response, body, alias, record, second, stored);
}

// The nine line keys follow when the apartment has a handset line and an analog number.
bool ShowsLineSettings(const ApiAlias& alias) {
    return HasLineNumberCallType(alias.callType) && !alias.analogNumber.empty();
}

void AddApartmentMembers(JsonStringBuilder& json, const ApiAlias& alias) {
    json.AddString("id", alias.key)
        .AddString("sip_number", alias.sipNumber)
        .AddString("analog_number", alias.analogNumber)
        .AddString("call_type", CallTypeToText(alias.callType))
        .AddRawValue("door_access", [&alias] {
            JsonStringBuilder doors(true);
            doors.AddIntItemsFrom(alias.doorAccess);
            return doors.Finish();
        }());
    JsonStringBuilder codes(true);
    for (const auto& code : alias.accessCodes) {
        JsonStringBuilder item;
        item.AddString("code", code.first)
            .AddString("code_time", FormatUtcTime(code.second, "%d/%m/%Y %H:%M"));
        codes.AddItem(item.Finish());
    }
    json.AddRawValue("access_codes", codes.Finish());
    JsonStringBuilder rfids(true);
    rfids.AddStringItems(alias.rfids);
    json.AddRawValue("rfids", rfids.Finish());
}

// The stored set as the directory answered it, when every member has its type.
bool ReadStoredSettings(const RequestParams& answer, ApiAliasSettings& record) {
    std::string k;
    uint32_t value = 0;
    float volts = 0;
    for (const char* key : {"rt", "rv", "uv", "um", "pv"}) {
        if (!answer.GetUInt(key, value)) {
            return false;
        }
    }
    for (const char* key : {"ai", "al", "ab", "dl"}) {
        if (!answer.GetFloat(key, volts)) {
            return false;
        }
    }
    return answer.GetString("k", k) && record.FromItem(answer);
}

struct ResultItem {
    std::string entry;
    int code;
};

std::string ResultArray(const char* key, const std::vector<ResultItem>& results) {
    JsonStringBuilder array(true);
    for (const ResultItem& result : results) {
        JsonStringBuilder item;
        item.AddString(key, result.entry).AddString("status", result.code == 0 ? "ok" : "fail");
        if (result.code == AliasesClient::kDirectoryFull) {
            item.AddRawValue("error", DirectoryFullMessageJson());
        } else if (result.code == AliasesClient::kUnconfirmed ||
                   result.code == AliasesClient::kNotStored) {
            // An entry's own answer names no status: not stored as sent.
            item.AddRawValue("error", MakeErrorMessageJson(API_ERROR_INTERNAL));
        } else if (result.code != 0) {
            item.AddRawValue("error", MakeErrorMessageJson(result.code));
        }
        array.AddItem(item.Finish());
    }
    return array.Finish();
}

// "door_access" as integers and the kind's list: key texts, or code objects; false when either is
// not.
bool ReadEntryLists(RequestParams& body, const EntryKind& kind, std::vector<int32_t>& doors,
                    std::vector<std::string>& keys, std::vector<RequestParams>& codes) {
    if (kind.timed) {
        NormalizeCodeList(body, kind.resource);
        return body.GetIntList("door_access", doors) && body.GetObjectArray(kind.resource, codes);
    }
    return body.GetIntList("door_access", doors) && body.GetStringList(kind.resource, keys);
}

// Why a key or code cannot go to apartment `id`: 8 without the directory's answer, the kind's
// error when it is public or another apartment's, `ownError` when it is the apartment's already;
// 0 when nothing holds it.
int HolderError(AliasesClient& client, const EntryKind& kind, const std::string& value,
                const std::string& id, int ownError) {
    const HeldEntry held = FindHeldEntry(client, kind, value);
    if (!held.answered) {
        return API_ERROR_INTERNAL;
    }
    if (held.value.empty()) {
        return 0;
    }
    if (held.apartment.empty()) {
        return kind.publicError;
    }
    return held.apartment == id ? ownError : kind.otherApartmentError;
}

// The result of adding one key or code to apartment `id`: the add's own when nothing holds it,
// else why the holder refuses it.
int AddApartmentEntry(AliasesClient& client, const EntryKind& kind, const std::string& id,
                      const std::string& value, int32_t time, const std::vector<int32_t>& doors,
                      const std::string& user) {
    if (const int error = HolderError(client, kind, value, id, kind.apartmentExistsError)) {
        return error;
    }
    if (kind.timed) {
        UnlockCodeRecord record;
        record.apartment = id;
        record.code = value;
        record.codeTime = time;
        record.doorAccess = doors;
        return client.AddUnlockCode(record, user);
    }
    AccessKeyRecord record;
    record.apartment = id;
    record.rfid = value;
    record.doorAccess = doors;
    return client.AddAccessKey(record, user);
}

}  // namespace

void NormalizeCodeList(RequestParams& body, const std::string& key) {
    std::vector<std::string> codes;
    if (!body.Has(key) || !body.GetStringList(key, codes)) {
        return;
    }
    JsonStringBuilder array(true);
    for (const std::string& code : codes) {
        JsonStringBuilder item;
        item.AddString("code", code).AddString("code_time", "");
        array.AddItem(item.Finish());
    }
    body.values[key] = array.Finish();
}

int ParseDoorAccess(const RequestParams& body, std::vector<int32_t>& doors) {
    if (!body.Has("door_access")) {
        return 0;
    }
    std::vector<int32_t> list;
    if (!body.GetIntList("door_access", list)) {
        return API_ERROR_WRONG_DOOR_ACCESS;
    }
    doors = list;
    return IsOutputSetDoorList(doors) ? 0 : API_ERROR_WRONG_DOOR_ACCESS;
}

int ParseApartmentCodes(AliasesClient& client, const RequestParams& body, const std::string& id,
                        std::map<std::string, int32_t>& codes) {
    // Without the member the stored codes stay, as the doors and keys do.
    if (!body.Has("access_codes")) {
        return 0;
    }
    codes.clear();
    std::vector<RequestParams> objects;
    if (!body.GetObjectArray("access_codes", objects)) {
        return 0;
    }
    for (const RequestParams& object : objects) {
        std::string code, timeText;
        int32_t time = 0;
        if (!object.GetString("code", code) || !object.GetString("code_time", timeText)) {
            return API_ERROR_WRONG_ACCESS_CODE;
        }
        if (!ParseRestDateTime(timeText, time)) {
            return API_ERROR_WRONG_CODE_FORMAT;
        }
        codes.emplace(code, time);
        if (!IsDigitString(code) || code.size() > kCallerAliasTextBound[2]) {
            return API_ERROR_WRONG_ACCESS_CODE;
        }
        if (const int refusal = HolderError(client, kCodeEntries, code, id, 0)) {
            return refusal;
        }
    }
    return 0;
}

int ParseApartmentRfids(AliasesClient& client, const RequestParams& body, const std::string& id,
                        std::vector<std::string>& rfids) {
    if (!body.Has("rfids")) {
        return 0;
    }
    std::vector<std::string> list;
    if (!body.GetStringList("rfids", list)) {
        return API_ERROR_WRONG_RFID_FORMAT;
    }
    rfids = list;
    for (const std::string& key : rfids) {
        if (!IsValidHexKey(key)) {
            return API_ERROR_WRONG_RFID_FORMAT;
        }
        if (const int refusal = HolderError(client, kKeyEntries, key, id, 0)) {
            return refusal;
        }
    }
    return 0;
}

HttpResponse ApiController::OnAddApartment(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    AliasesClient& client = *aliasesClient_;
    const std::string user = UserOf(request);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string id;
    if (!body.GetString("id", id) || !IsApartmentId(id)) {
        return FailReply(response, 400, API_ERROR_WRONG_APARTMENT_ID);
    }
    NormalizeCodeList(body, "access_codes");
    const AliasesClient::ItemsLookup items = client.FilterAliases(id, AliasFilter::Alias);
    if (!items.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    ApiAlias alias;
    alias.key = id;
    if (!items.empty()) {
        alias = ApiAlias::FromAliasItems(items);
        if (alias.key != id) {
            return EmptyReply(response, 500);
        }
        response.status = 204;
    }
    std::string wrongType;
    const int code = ApplyApartmentBody(client, body, alias, wrongType);
    if (code != 0) {
        return ApartmentRefusal(response, code, wrongType);
    }
    ApiAliasSettings record(id);
    record.SetLineDefaults(settingsCache_->GetUkdSettings());
    record.SetAudioDefaults(settingsCache_->GetAudioAppSettings());
    if (items.empty()) {
        if (!ApiAliasSettings::FromRestJsonForNewAlias(response, body, alias, record)) {
            return response;
        }
    } else if (!ReadSettingsChange(client, response, body, alias, record)) {
        return response;
    }
    StoreApartment(client, response, items, alias, record, user, AddFailure::kPost);
    return response;
}

HttpResponse ApiController::OnPatchApartment(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    AliasesClient& client = *aliasesClient_;
    ApartmentStart start;
    if (!StartApartment(client, request, response, WithBody::kYes, start)) {
        return response;
    }
    NormalizeCodeList(start.body, "access_codes");
    ApiAlias alias = ApiAlias::FromAliasItems(start.items);
    if (alias.key != start.id) {
        return EmptyReply(response, 500);
    }
    std::string wrongType;
    const int code = ApplyApartmentBody(client, start.body, alias, wrongType);
    if (code != 0) {
        return ApartmentRefusal(response, code, wrongType);
    }
    ApiAliasSettings record(start.id);
    if (!ReadSettingsChange(client, response, start.body, alias, record)) {
        return response;
    }
    StoreApartment(client, response, start.items, alias, record, UserOf(request),
                   AddFailure::kChange);
    return response;
}

HttpResponse ApiController::OnGetApartment(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(200);
    AuditRequest(request);
    AliasesClient& client = *aliasesClient_;
    std::string id;
    if (!PathApartmentId(request, id)) {
        return FailReply(response, 400, API_ERROR_WRONG_APARTMENT_ID);
    }
    const DirectoryLookup<ApiAlias> alias = client.GetApartment(id);
    if (!alias.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    const DirectoryLookup<RequestParams> stored = client.RetrieveAliasSettings(alias);
    if (alias.key.empty()) {
        return FailReply(response, 404, API_ERROR_APARTMENT_NOT_FOUND);
    }
    // Line settings it should show and could not read: no whole answer.
    if (ShowsLineSettings(alias) && !stored.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    JsonStringBuilder json;
    AddApartmentMembers(json, alias);
    ApiAliasSettings settings;
    if (ShowsLineSettings(alias) && ReadStoredSettings(stored, settings)) {
        settings.ToRestJson(json);
    }
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::OnGetApartments(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    // Nobody reads a list whose client left: its wait ends, and the turn goes on to the next.
    const StopSignal::EndsWithClient mine;
    HttpResponse response = StartReply(200);
    AuditRequest(request);
    AliasesClient& client = *aliasesClient_;
    const std::vector<ApiAlias>& aliases = client.LoadAllAliases();
    if (!client.WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    const std::map<std::string, ApiAliasSettings>& settings = client.LoadAllAliasSettings();
    if (!client.WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    JsonStringBuilder array(true);
    for (const ApiAlias& alias : aliases) {
        if (alias.key.empty()) {
            continue;
        }
        JsonStringBuilder json;
        AddApartmentMembers(json, alias);
        if (ShowsLineSettings(alias)) {
            auto found = settings.find(alias.key);
            if (found == settings.end()) {
                Log("[E] key [%s] for alias settings not found.", alias.key.c_str());
                LogToRemoteSyslog(3, "key [%s] for alias settings not found.", alias.key.c_str());
            } else {
                found->second.ToRestJson(json);
            }
        }
        array.AddItem(json.Finish());
    }
    response.SetBody(array.Finish());
    return response;
}

HttpResponse ApiController::OnDeleteApartment(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string id;
    if (!PathApartmentId(request, id)) {
        return FailReply(response, 400, API_ERROR_WRONG_APARTMENT_ID);
    }
    const DirectoryOutcome removed = aliasesClient_->RemoveAliasByKey(id, UserOf(request));
    if (removed == DirectoryOutcome::kDone) {
        return response;
    }
    if (removed == DirectoryOutcome::kNotFound) {
        return EmptyReply(response, 404);
    }
    return DirectoryFailReply(response, removed);
}

HttpResponse ApiController::OnDeleteApartments(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::vector<std::string> ids;
    if (!body.GetStringList("apartIds", ids) || ids.size() > kMaxDeletedIds) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "apartIds");
    }
    for (const std::string& id : ids) {
        if (id.empty()) {
            return FailReply(response, 400, API_ERROR_WRONG_JSON_FORMAT);
        }
    }
    const std::string user = UserOf(request);
    // No answer from the directory is no verdict, not "nothing there".
    if (ids.empty()) {
        const DirectoryOutcome cleared = aliasesClient_->DeleteAllAliasesFromApi(user);
        if (cleared != DirectoryOutcome::kDone) {
            return DirectoryFailReply(response, cleared);
        }
        return response;
    }
    int32_t removed = 0;
    const DirectoryOutcome deleted = aliasesClient_->DeleteApartments(ids, user, removed);
    if (deleted != DirectoryOutcome::kDone) {
        return DirectoryFailReply(response, deleted);
    }
    // The number as the directory's notice names it.
    JsonStringBuilder answer;
    answer.AddString("deleted", std::to_string(removed));
    response.status = 200;
    response.SetBody(answer.Finish());
    return response;
}

HttpResponse ApiController::OnAddApartmentEntries(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(200);
    AliasesClient& client = *aliasesClient_;
    ApartmentStart start;
    if (!StartApartment(client, request, response, WithBody::kYes, start)) {
        return response;
    }
    const std::string& id = start.id;
    RequestParams& body = start.body;
    std::vector<int32_t> doors;
    std::vector<std::string> keys;
    std::vector<RequestParams> objects;
    if (!ReadEntryLists(body, kind, doors, keys, objects)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS,
                            body.GetIntList("door_access", doors) ? kind.resource : "door_access");
    }
    if (!IsOutputSetDoorList(doors)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "door_access");
    }
    // Keys in the order sent; codes in the byte order of their texts, a repeated one keeping its
    // first time.
    std::vector<std::pair<std::string, int32_t>> entries;
    if (kind.timed) {
        std::map<std::string, int32_t> codes;
        for (const RequestParams& object : objects) {
            std::string code, timeText;
            int32_t time = 0;
            if (!object.GetString("code", code) || !object.GetString("code_time", timeText) ||
                !ParseRestDateTime(timeText, time)) {
                return RefusalReply(response, API_ERROR_WRONG_PARAMETERS,
                                    object.GetString("code", code) ? "code_time" : "code");
            }
            codes.emplace(code, time);
        }
        entries.assign(codes.begin(), codes.end());
    } else {
        for (const std::string& key : keys) {
            entries.emplace_back(key, 0);
        }
    }
    const std::string user = UserOf(request);
    std::vector<ResultItem> results;
    for (const auto& [value, time] : entries) {
        const int result = kind.valid(value)
                               ? AddApartmentEntry(client, kind, id, value, time, doors, user)
                               : kind.wrongValueError;
        results.push_back({value, result});
    }
    response.SetBody(ResultArray(kind.field, results));
    return response;
}

namespace {

// DELETE /rfids_apartment and /codes_apartment: each entry taken from its apartment.
HttpResponse RemoveApartmentEntries(AliasesClient& client, const HttpRequest& request,
                                    const EntryKind& kind) {
    HttpResponse response = StartReply(200);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::vector<std::string> entries;
    if (!body.GetStringList(kind.resource, entries)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, kind.resource);
    }
    std::string id;
    if (body.Has("id")) {
        if (!body.GetString("id", id) || !IsApartmentId(id)) {
            return FailReply(response, 400, API_ERROR_WRONG_APARTMENT_ID);
        }
        AliasesClient::ItemsLookup apartment;
        if (!FindApartment(client, response, id, apartment)) {
            return response;
        }
    }
    const std::string user = UserOf(request);
    std::vector<ResultItem> results;
    for (const std::string& entry : entries) {
        int code = kind.wrongValueError;
        if (kind.valid(entry)) {
            code = client.RemoveApartmentEntry(kind.filter, id, entry, user);
        }
        results.push_back({entry, code});
    }
    response.SetBody(ResultArray(kind.field, results));
    return response;
}

// DELETE /apartments/:apartmentId/rfids and /codes: the apartment stored again without them.
HttpResponse ClearApartmentEntries(AliasesClient& client, const HttpRequest& request,
                                   const EntryKind& kind) {
    HttpResponse response = StartReply(204);
    ApartmentStart start;
    if (!StartApartment(client, request, response, WithBody::kNo, start)) {
        return response;
    }
    ApiAlias alias = ApiAlias::FromAliasItems(start.items);
    if (alias.key != start.id) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (kind.timed) {
        alias.accessCodes.clear();
    } else {
        alias.rfids.clear();
    }
    ApiAliasSettings record(start.id);
    if (!ReadSettingsChange(client, response, RequestParams(), alias, record)) {
        return response;
    }
    StoreApartment(client, response, start.items, alias, record, UserOf(request),
                   AddFailure::kChange);
    return response;
}

}  // namespace

HttpResponse ApiController::OnDeleteApartmentEntries(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return RemoveApartmentEntries(*aliasesClient_, request, kind);
}

HttpResponse ApiController::OnClearApartmentEntries(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ClearApartmentEntries(*aliasesClient_, request, kind);
}

HttpResponse ApiController::OnApplyApartmentSettings(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(500);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    AliasSettingsApplyFlags flags;
    const std::pair<const char*, bool*> members[] = {
        {"ringTypeEnable", &flags.ringType},
        {"ringVolumeEnable", &flags.ringVolume},
        {"analogIdleEnable", &flags.analogIdle},
        {"analogLiftedEnable", &flags.analogLifted},
        {"analogPressButtonEnable", &flags.analogButtonPressed},
        {"digitLiftedEnable", &flags.digitalLifted},
        {"microphoneSensitivityEnable", &flags.microphoneSensitivity},
        {"speakerVolumeEnable", &flags.speakerVolume},
        {"proxyMicrophoneEnable", &flags.proxyMicrophone}};
    for (const auto& member : members) {
        if (body.Has(member.first) && !body.GetBool(member.first, *member.second)) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, member.first);
        }
    }
    const DirectoryOutcome applied = aliasesClient_->UpdateAllAliasesSettings(flags);
    if (applied == DirectoryOutcome::kDone) {
        response.status = 204;
        return response;
    }
    return DirectoryFailReply(response, applied, kNoBody);
}

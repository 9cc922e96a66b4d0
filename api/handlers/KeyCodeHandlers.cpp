// Public RFID keys and access codes over REST, and the listings of every key and code of the
// directory. A public key or code is an alias item without an apartment.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/AliasRecords.h"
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

// The reply of a single add that failed: 507 when the directory is full or could not store it,
// 504 without a verdict, else 500.
HttpResponse& AddFailReply(HttpResponse& response, int32_t result) {
    return DirectoryFailReply(response, AliasesClient::OutcomeOf(result));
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

// The answer of a pack's add: 206 for dropped non-unique records, 500 for a failed add, 504 and
// 507 as the directory's verdict says.
bool JudgePackAdd(AliasesClient& client, HttpResponse& response, int32_t result) {
    if (DirectoryOutcomeReply(response, result)) {
        return false;
    }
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

}  // namespace

const EntryKind kKeyEntries{AliasFilter::AccessKey,
                            "/rfids",
                            "/rfids_pack",
                            "/rfids/:rfid",
                            "/rfids_apartment",
                            "/rfids_all",
                            "rfids",
                            "rfid",
                            IsValidHexKey,
                            API_ERROR_WRONG_RFID_FORMAT,
                            API_ERROR_APARTMENT_RFID,
                            API_ERROR_PUBLIC_RFID_EXISTS,
                            API_ERROR_PUBLIC_RFID,
                            API_ERROR_APARTMENT_RFID_EXISTS,
                            API_ERROR_APARTMENT_RFID_MISMATCH,
                            false};
const EntryKind kCodeEntries{AliasFilter::UnlockCode,
                             "/codes",
                             "/codes_pack",
                             "/codes/:code",
                             "/codes_apartment",
                             "/codes_all",
                             "codes",
                             "code",
                             IsDigitString,
                             API_ERROR_WRONG_ACCESS_CODE,
                             API_ERROR_APARTMENT_CODE,
                             API_ERROR_PUBLIC_CODE_EXISTS,
                             API_ERROR_PUBLIC_CODE,
                             API_ERROR_APARTMENT_CODE_EXISTS,
                             API_ERROR_APARTMENT_CODE_MISMATCH,
                             true};

HeldEntry FindHeldEntry(AliasesClient& client, const EntryKind& kind, const std::string& value) {
    HeldEntry held;
    if (kind.timed) {
        const DirectoryLookup<UnlockCodeRecord> found = client.GetUnlockCodeRecords(value);
        held.answered = found.answered;
        held.value = found.code;
        held.apartment = found.apartment;
        held.doors = found.doorAccess;
        held.codeTime = found.codeTime;
    } else {
        const DirectoryLookup<AccessKeyRecord> found = client.GetAccessKeyRecords(value);
        held.answered = found.answered;
        held.value = found.rfid;
        held.apartment = found.apartment;
        held.doors = found.doorAccess;
    }
    return held;
}

namespace {

const std::string& ValueOf(const AccessKeyRecord& record) {
    return record.rfid;
}

const std::string& ValueOf(const UnlockCodeRecord& record) {
    return record.code;
}

int32_t CodeTimeOf(const AccessKeyRecord& /*record*/) {
    return 0;
}

int32_t CodeTimeOf(const UnlockCodeRecord& record) {
    return record.codeTime;
}

// An entry's fields in an answer: its value, a code's time, its doors.
void WriteEntry(JsonStringBuilder& json, const EntryKind& kind, const std::string& value,
                int32_t codeTime, const std::vector<int32_t>& doors) {
    json.AddString(kind.field, value);
    if (kind.timed) {
        json.AddString("code_time", FormatUtcTime(codeTime, kTimeFormat));
    }
    json.AddRawValue("door_access", DoorsJson(doors));
}

// A value and, for a code, its time.
using PackEntry = std::pair<std::string, int32_t>;

// The public alias that carries entries: keys in the order given, or codes with their times.
ApiAlias PublicAlias(const EntryKind& kind, const std::vector<PackEntry>& entries,
                     const std::vector<int32_t>& doors) {
    ApiAlias alias;
    alias.callType = CALL_TYPE_VOIP;
    alias.doorAccess = doors;
    for (const PackEntry& entry : entries) {
        if (kind.timed) {
            alias.accessCodes.emplace(entry.first, entry.second);
        } else {
            alias.rfids.push_back(entry.first);
        }
    }
    return alias;
}

// A pack's list as the body gives it: key texts, or code objects.
struct PackList {
    std::vector<std::string> keys;
    std::vector<RequestParams> codes;
};

// The pack's list; false when it is missing or of the wrong form (for keys, also too long).
bool ReadPackList(RequestParams& body, const EntryKind& kind, PackList& list) {
    if (kind.timed) {
        NormalizeCodeList(body, kind.resource);
        return body.Has(kind.resource) &&
               RequestParams::FromMember(body, kind.resource).GetObjectArray("", list.codes);
    }
    return body.Has(kind.resource) &&
           RequestParams::FromMember(body, kind.resource).GetStringList("", list.keys) &&
           list.keys.size() <= kMaxPack;
}

// Keys in the order sent: a failure for a malformed or repeated one.
void SortKeys(const std::vector<std::string>& keys, JsonStringBuilder& failures, bool& failed,
              std::vector<PackEntry>& accepted) {
    std::vector<std::string> seen;
    for (const std::string& entry : keys) {
        int code = 0;
        if (!IsValidHexKey(entry)) {
            code = API_ERROR_WRONG_RFID_FORMAT;
        } else if (std::find(seen.begin(), seen.end(), entry) != seen.end()) {
            code = API_ERROR_RFID_REPEATED;
        } else {
            seen.push_back(entry);
            accepted.emplace_back(entry, 0);
            continue;
        }
        failures.AddItem(FailureItem("rfid", entry, code));
        failed = true;
    }
}

// Codes in the byte order of their texts; a repeated code keeps its first time and leaves no
// trace, a malformed one is a failure. False when an object lacks its members or the pack is too
// long.
bool SortCodes(const std::vector<RequestParams>& objects, JsonStringBuilder& failures, bool& failed,
               std::vector<PackEntry>& accepted) {
    std::map<std::string, std::string> collected;
    for (const RequestParams& object : objects) {
        std::string code, timeText;
        if (!object.GetString("code", code) || !object.GetString("code_time", timeText) ||
            collected.size() >= kMaxPack) {
            return false;
        }
        collected.emplace(code, timeText);
    }
    for (const auto& [code, timeText] : collected) {
        int32_t time = 0;
        if (!IsDigitString(code) || !ParseRestDateTime(timeText, time)) {
            failures.AddItem(FailureItem("code", code, API_ERROR_WRONG_CODE_FORMAT));
            failed = true;
            continue;
        }
        accepted.emplace_back(code, time);
    }
    return true;
}

bool Listed(const std::string& apartment, EntryListing listing) {
    switch (listing) {
        case EntryListing::kPublic:
            return apartment.empty();
        case EntryListing::kApartment:
            return IsValidAliasKey(apartment);
        case EntryListing::kAll:
            break;
    }
    return true;
}

// A listing of keys or codes. A walk that stopped part-way is no listing.
template <typename Record>
HttpResponse ListRecords(const HttpRequest& request, const std::vector<Record>& records, bool whole,
                         const EntryKind& kind, EntryListing listing) {
    HttpResponse response = StartReply(200);
    AuditRequest(request);
    if (!whole) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    JsonStringBuilder array(true);
    for (const Record& record : records) {
        if (ValueOf(record).empty() || !Listed(record.apartment, listing)) {
            continue;
        }
        JsonStringBuilder item;
        WriteEntry(item, kind, ValueOf(record), CodeTimeOf(record), record.doorAccess);
        if (listing != EntryListing::kPublic && !record.apartment.empty()) {
            item.AddString("apartment", record.apartment);
        }
        array.AddItem(item.Finish());
    }
    response.SetBody(array.Finish());
    return response;
}

// DELETE of a public key or code: every item that holds it.
HttpResponse DeletePublic(AliasesClient& client, const HttpRequest& request,
                          const std::string& value, const EntryKind& kind) {
    HttpResponse response = StartReply(204);
    const AliasesClient::ItemsLookup items = client.FilterAliases(value, kind.filter);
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
        return FailReply(response, 400, kind.apartmentError);
    }
    // Done on the directory's verdict on this delete.
    const DirectoryOutcome outcome = client.DeleteAliasItems(items, UserOf(request));
    if (outcome != DirectoryOutcome::kDone) {
        return DirectoryFailReply(response, outcome, kNoBody);
    }
    return response;
}

}  // namespace

HttpResponse ApiController::OnAddEntry(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string value;
    if (!body.GetString(kind.field, value)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, kind.field);
    }
    const std::vector<int32_t> doors = ReadDoors(body);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    std::string timeText;
    if (kind.timed && body.Has("code_time") && !body.GetString("code_time", timeText)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "code_time");
    }
    int32_t time = 0;
    if (!kind.valid(value) || (kind.timed && !ParseRestDateTime(timeText, time))) {
        return FailReply(response, 400, kind.wrongValueError);
    }
    const HeldEntry held = FindHeldEntry(*aliasesClient_, kind, value);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (!held.value.empty()) {
        if (!held.apartment.empty()) {
            return FailReply(response, 400, kind.apartmentError);
        }
        if (held.doors == doors) {
            return FailReply(response, 400, kind.existsError);
        }
    }
    const ApiAlias alias = PublicAlias(kind, {{value, time}}, doors);
    if (const int32_t result = aliasesClient_->AddAlias(alias, UserOf(request))) {
        return AddFailReply(response, result);
    }
    return response;
}

HttpResponse ApiController::OnAddEntryPack(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(201);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    PackList list;
    if (!ReadPackList(body, kind, list)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, kind.resource);
    }
    const std::vector<int32_t> doors = ReadDoors(body);
    if (RefusedDoors(doors, response)) {
        return response;
    }
    JsonStringBuilder failures(true);
    bool failed = false;
    std::vector<PackEntry> accepted;
    if (kind.timed) {
        if (!SortCodes(list.codes, failures, failed, accepted)) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, kind.resource);
        }
    } else {
        SortKeys(list.keys, failures, failed, accepted);
    }
    if (!accepted.empty()) {
        // One add for the whole pack, so that a refused add is reported.
        const int32_t result =
            aliasesClient_->AddAlias(PublicAlias(kind, accepted, doors), UserOf(request));
        if (result == AliasesClient::kDirectoryFull) {
            // Sent in the order of the pack's alias.
            std::vector<std::string> sent;
            sent.reserve(accepted.size());
            for (const PackEntry& entry : accepted) {
                sent.push_back(entry.first);
            }
            FullPackReply(*aliasesClient_, response, failures, kind.field, sent);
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

HttpResponse ApiController::OnGetEntry(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(200);
    AuditMasked(request, kind.resource);
    std::string value;
    if (!ReadPathValue(request, kind.field, kind.valid, kind.wrongValueError, response, value)) {
        return response;
    }
    const HeldEntry held = FindHeldEntry(*aliasesClient_, kind, value);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (held.value.empty() || !held.apartment.empty()) {
        return EmptyReply(response, 404);
    }
    JsonStringBuilder json;
    WriteEntry(json, kind, held.value, held.codeTime, held.doors);
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::OnPatchEntry(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string value;
    if (!ReadPathValue(request, kind.field, kind.valid, kind.wrongValueError, response, value)) {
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
    const HeldEntry held = FindHeldEntry(*aliasesClient_, kind, value);
    if (!held.answered) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (held.value.empty()) {
        return EmptyReply(response, 404);
    }
    if (!held.apartment.empty()) {
        return FailReply(response, 400, kind.apartmentError);
    }
    int32_t time = 0;
    std::string timeText;
    if (kind.timed && body.GetString("code_time", timeText) && !ParseRestDateTime(timeText, time)) {
        return FailReply(response, 400, API_ERROR_WRONG_CODE_TIME);
    }
    // A key has no time: its doors alone decide.
    if (!doorsGiven || (doors == held.doors && time == held.codeTime)) {
        return response;
    }
    // The directory matches the entry as stored, not in the short or lower-case form of the path.
    const DirectoryOutcome updated =
        kind.timed
            ? aliasesClient_->UpdatePublicCode(held.value, held.doors, doors, time, UserOf(request))
            : aliasesClient_->UpdatePublicKey(held.value, held.doors, doors, UserOf(request));
    if (updated != DirectoryOutcome::kDone) {
        return DirectoryFailReply(response, updated);
    }
    return response;
}

HttpResponse ApiController::OnDeleteEntry(HttpRequest& request, const EntryKind& kind) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string value;
    if (!ReadPathValue(request, kind.field, kind.valid, kind.wrongValueError, response, value)) {
        return response;
    }
    return DeletePublic(*aliasesClient_, request, value, kind);
}

HttpResponse ApiController::OnListEntries(HttpRequest& request, const EntryKind& kind,
                                          EntryListing listing) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    // Nobody reads a list whose client left: its wait ends, and the turn goes on to the next.
    const StopSignal::EndsWithClient mine;
    // Loaded before the walk's verdict is read.
    if (kind.timed) {
        const std::vector<UnlockCodeRecord> records = aliasesClient_->LoadAllUnlockCodes();
        return ListRecords(request, records, aliasesClient_->WalkWasWhole(), kind, listing);
    }
    const std::vector<AccessKeyRecord> records = aliasesClient_->LoadAllAccessKeys();
    return ListRecords(request, records, aliasesClient_->WalkWasWhole(), kind, listing);
}

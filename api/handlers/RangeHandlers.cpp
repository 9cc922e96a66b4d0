// The intercom's apartment ranges over REST: create or replace one by its house and numbers,
// read them, delete one or all.
#include <string>
#include <vector>

#include "api/clients/ApartmentsRangesClient.h"
#include "api/converters/AliasRecords.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "common/payloads/CallValues.h"

namespace {

// The house and both numbers of a range's path; false when any is refused, its key in refused.
bool ReadRangePath(const HttpRequest& request, std::string& house, uint32_t& start, uint32_t& end,
                   RefusedKey& refused) {
    // Reads the three path parts in order and stops at the first refused one, so refused names a
    // single key.
    auto found = request.pathParams.find("houseId");
    int32_t startNumber = 0;
    int32_t endNumber = 0;
    // The end test comes before the iterator is used: a path without houseId is refused instead of
    // reading past the map.
    if (!refused.Check(
            found != request.pathParams.end() && ApiApartmentsRange::IsValidHouse(found->second),
            "houseId") ||
        !refused.Check(GetIntParameter(request.pathParams, "startNum", startNumber), "startNum") ||
        !refused.Check(GetIntParameter(request.pathParams, "endNum", endNumber), "endNum")) {
        return false;
    }
    // The outputs are set only here, after all three parts passed. On a refusal the caller's
    // variables keep their initial values.
    house = found->second;
    start = static_cast<uint32_t>(startNumber);
    end = static_cast<uint32_t>(endNumber);
    return true;
}

// A range change's result: the route's success, 504 for a change sent whose notice did not come
// in time, else 500 with the error body of its code.
HttpResponse RangeChangeReply(HttpResponse& response, int32_t result) {
    // Tested ahead of the general case, which would report the unconfirmed change as a plain 500.
    if (result == kChangeUnconfirmed) {
        return UnconfirmedReply(response);
    }
    return result == 0 ? response : FailReply(response, 500, result);
}

}  // namespace

// House, start number and end number together identify a range. If one with all three is stored,
// it is updated and answered 204; otherwise a new one is added and answered 201.
HttpResponse ApiController::OnAddApartmentRange(HttpRequest& request) {
    // The turn is held from the lookup to the change, so no other request that takes it can add or
    // delete the range in between.
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string house;
    uint32_t start = 0;
    uint32_t end = 0;
    RefusedKey refused;
    if (!refused.NeedText(body, "house", house) ||
        !refused.Check(ApiApartmentsRange::IsValidHouse(house), "house") ||
        !refused.Check(body.GetUInt("start_number", start), "start_number") ||
        !refused.Check(body.GetUInt("end_number", end), "end_number")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // Find reports no match by a range with an empty house, which is what selects between create
    // and update below.
    ApiApartmentsRange range = rangesClient_->Find(house, start, end);
    const bool create = range.house.empty();
    // A range not seen in a part-way list may be stored all the same.
    if (create && !rangesClient_->WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (create) {
        response.status = 201;
        // Starts from default values so that nothing from the unsuccessful lookup reaches the new
        // range.
        range = ApiApartmentsRange();
        range.house = house;
        range.startNumber = start;
        range.endNumber = end;
    }
    std::string callType;
    std::vector<int32_t> doors;
    // A new range needs every member; a stored one keeps those left out. Either way a member of
    // another type is refused, never dropped.
    const bool hasDoors = RequestParams::FromMember(body, "door_access").GetIntList("", doors);
    // A list that was sent replaces the stored doors as a whole; the two are not merged.
    if (hasDoors) {
        range.doorAccess = doors;
    }
    // On a create, NeedText and hasDoors make each member compulsory. On an update, the last check
    // separates a door_access left out, which is fine, from one present but not a list of
    // integers, which is refused.
    const bool read = create
                          ? refused.NeedText(body, "address", range.address) &&
                                refused.NeedText(body, "call_number", range.callNumber) &&
                                refused.NeedText(body, "call_type", callType) &&
                                refused.Check(hasDoors, "door_access")
                          : refused.ReadText(body, "address", range.address) &&
                                refused.ReadText(body, "call_number", range.callNumber) &&
                                refused.ReadText(body, "call_type", callType) &&
                                refused.Check(hasDoors || !body.Has("door_access"), "door_access");
    if (!read) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // An update without call_type leaves this text empty, and the stored call type is kept.
    if (!callType.empty()) {
        const int32_t code = CallTypeFromText(callType);
        // A range takes only the two VoIP call types. Any other result of CallTypeFromText is
        // refused with its own error code, not the general parameter error.
        if (code != CALL_TYPE_VOIP && code != CALL_TYPE_LOCAL_VOIP) {
            return RefusalReply(response, API_ERROR_WRONG_CALL_TYPE, "call_type");
        }
        range.callType = code;
    }
    // Refused here, named, rather than by the intercom with a line the client never sees.
    const std::string wrong = range.RefusedMember();
    if (!wrong.empty()) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, wrong);
    }
    return RangeChangeReply(response,
                            create ? rangesClient_->Add(range) : rangesClient_->Update(range));
}

// Answers with the complete list or an error, never with part of the list.
HttpResponse ApiController::OnGetApartmentRanges(HttpRequest& request) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    std::string body = "[";
    const std::vector<ApiApartmentsRange>& ranges = rangesClient_->RetrieveAll();
    // Asked after the retrieval it describes and before the list is used: a walk that broke off
    // gives a 500, so a client does not take the missing ranges for deleted ones.
    if (!rangesClient_->WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    for (const ApiApartmentsRange& range : ranges) {
        // The body starts as a lone bracket of size 1, so the comma comes before the second and
        // later items only. An empty list gives "[]".
        if (body.size() > 1) {
            body += ',';
        }
        body += range.ToRestJson();
    }
    body += ']';
    response.SetBody(body);
    return response;
}

HttpResponse ApiController::OnDeleteApartmentRanges(HttpRequest&) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    // A failure here is answered with a bare 500, unlike the single delete, which goes through
    // RangeChangeReply and carries an error body.
    const int32_t result = rangesClient_->DeleteAll();
    if (result == kChangeUnconfirmed) {
        return UnconfirmedReply(response);
    }
    return result == 0 ? response : EmptyReply(response, 500);
}

HttpResponse ApiController::OnGetApartmentRange(HttpRequest& request) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    std::string house;
    uint32_t start = 0;
    uint32_t end = 0;
    RefusedKey refused;
    if (!ReadRangePath(request, house, start, end, refused)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    const ApiApartmentsRange range = rangesClient_->Find(house, start, end);
    // This test has to come before the 404: after a walk that broke off, a range that was not
    // found may still be stored, and only a whole list proves it missing.
    if (range.house.empty() && !rangesClient_->WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (range.house.empty()) {
        return FailReply(response, 404, API_ERROR_RANGE_NOT_FOUND);
    }
    response.SetBody(range.ToRestJson());
    return response;
}

HttpResponse ApiController::OnDeleteApartmentRange(HttpRequest& request) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    std::string house;
    uint32_t start = 0;
    uint32_t end = 0;
    RefusedKey refused;
    if (!ReadRangePath(request, house, start, end, refused)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // No lookup is made first; the client reports a missing range through its own result code.
    // That code is picked out before RangeChangeReply, which would turn it into a 500.
    const int32_t result = rangesClient_->Delete(house, start, end);
    if (result == ApartmentsRangesClient::kRangeMissing) {
        return FailReply(response, 404, API_ERROR_RANGE_NOT_FOUND);
    }
    return RangeChangeReply(response, result);
}

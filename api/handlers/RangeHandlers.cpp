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

// The house and both numbers of a range's path; false when any is refused.
bool ReadRangePath(const HttpRequest& request, std::string& house, uint32_t& start, uint32_t& end) {
    auto found = request.pathParams.find("houseId");
    int32_t startNumber = 0;
    int32_t endNumber = 0;
    if (found == request.pathParams.end() || !ApiApartmentsRange::IsValidHouse(found->second) ||
        !GetIntParameter(request.pathParams, "startNum", startNumber) ||
        !GetIntParameter(request.pathParams, "endNum", endNumber)) {
        return false;
    }
    house = found->second;
    start = static_cast<uint32_t>(startNumber);
    end = static_cast<uint32_t>(endNumber);
    return true;
}

}  // namespace

HttpResponse ApiController::OnAddApartmentRange(HttpRequest& request) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return FailReply(response, 400, API_ERROR_WRONG_JSON_FORMAT);
    }
    std::string house;
    uint32_t start = 0;
    uint32_t end = 0;
    if (!body.GetString("house", house) || !ApiApartmentsRange::IsValidHouse(house) ||
        !body.GetUInt("start_number", start) || !body.GetUInt("end_number", end)) {
        return EmptyReply(response, 400);
    }
    ApiApartmentsRange range = rangesClient_->Find(house, start, end);
    const bool create = range.house.empty();
    // A range not seen in a part-way list may be stored all the same.
    if (create && !rangesClient_->WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (create) {
        response.status = 201;
        range = ApiApartmentsRange();
        range.house = house;
        range.startNumber = start;
        range.endNumber = end;
    }
    std::string callType;
    std::vector<int32_t> doors;
    const bool hasAddress = body.GetString("address", range.address);
    const bool hasCallNumber = body.GetString("call_number", range.callNumber);
    const bool hasCallType = body.GetString("call_type", callType);
    // The doors are taken only when the array is whole: a stored range keeps its doors otherwise.
    const bool hasDoors = RequestParams::FromMember(body, "door_access").GetIntList("", doors);
    if (hasDoors) {
        range.doorAccess = doors;
    }
    if (create && !(hasAddress && hasCallNumber && hasCallType && hasDoors)) {
        return EmptyReply(response, 400);
    }
    if (!callType.empty()) {
        const int32_t code = CallTypeFromText(callType);
        if (code != CALL_TYPE_VOIP && code != CALL_TYPE_LOCAL_VOIP) {
            return FailReply(response, 400, API_ERROR_WRONG_CALL_TYPE);
        }
        range.callType = code;
    }
    if (create) {
        const int32_t result = rangesClient_->Add(range);
        if (result != 0) {
            return FailReply(response, 500, result);
        }
        return response;
    }
    if (!rangesClient_->Update(range)) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    return response;
}

HttpResponse ApiController::OnGetApartmentRanges(HttpRequest& request) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    std::string body = "[";
    const std::vector<ApiApartmentsRange>& ranges = rangesClient_->RetrieveAll();
    if (!rangesClient_->WalkWasWhole()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    for (const ApiApartmentsRange& range : ranges) {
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
    if (!rangesClient_->DeleteAll()) {
        return EmptyReply(response, 500);
    }
    return response;
}

HttpResponse ApiController::OnGetApartmentRange(HttpRequest& request) {
    const RequestTurn::Hold turn = rangesClient_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    std::string house;
    uint32_t start = 0;
    uint32_t end = 0;
    if (!ReadRangePath(request, house, start, end)) {
        return EmptyReply(response, 400);
    }
    const ApiApartmentsRange range = rangesClient_->Find(house, start, end);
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
    if (!ReadRangePath(request, house, start, end)) {
        return EmptyReply(response, 400);
    }
    const int32_t result = rangesClient_->Delete(house, start, end);
    if (result == ApartmentsRangesClient::kRangeMissing) {
        return FailReply(response, 404, API_ERROR_RANGE_NOT_FOUND);
    }
    if (result != 0) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    return response;
}

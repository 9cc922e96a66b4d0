// The system's VLANs and static routes over REST, and a ping or traceroute run from the panel.
#include <string>
#include <vector>

#include "api/clients/NetworkListsClient.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"

namespace {

constexpr int32_t kMaxUtilitySeconds = 60;

template <typename Item>
std::string RestArray(const std::vector<Item>& items) {
    std::string body = "[";
    for (const Item& item : items) {
        if (body.size() > 1) {
            body += ',';
        }
        body += item.ToRestJson();
    }
    return body + "]";
}

}  // namespace

HttpResponse ApiController::OnGetVlans(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    const auto items = networkLists_->RetrieveVlans();
    if (!networkLists_->WalkWasWhole()) {
        return EmptyReply(response, 500);
    }
    response.SetBody(RestArray(items));
    return response;
}

HttpResponse ApiController::OnAddVlan(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    HttpResponse response = StartReply(201);
    ApiVlan vlan;
    RefusedKey refused;
    if (!vlan.FromRestJson(request.body, refused)) {
        return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (networkLists_->AddVlan(vlan, UserOf(request)) != 0) {
        return EmptyReply(response, 500);
    }
    return response;
}

HttpResponse ApiController::OnDeleteVlan(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    HttpResponse response = StartReply(204);
    int32_t number = 0;
    if (!GetIntParameter(request.pathParams, "number", number) || number <= 0) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "number");
    }
    for (const ApiVlan& vlan : networkLists_->RetrieveVlans()) {
        if (vlan.number == static_cast<uint32_t>(number)) {
            if (!networkLists_->DeleteVlan(vlan, UserOf(request))) {
                return EmptyReply(response, 500);
            }
            return response;
        }
    }
    // An item not seen in a part-way list may be stored all the same.
    return EmptyReply(response, networkLists_->WalkWasWhole() ? 404 : 500);
}

HttpResponse ApiController::OnGetRoutes(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    const auto items = networkLists_->RetrieveRoutes();
    if (!networkLists_->WalkWasWhole()) {
        return EmptyReply(response, 500);
    }
    response.SetBody(RestArray(items));
    return response;
}

HttpResponse ApiController::OnAddRoute(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    HttpResponse response = StartReply(201);
    ApiNetworkRoute route;
    RefusedKey refused;
    if (!route.FromRestJson(request.body, refused)) {
        return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    const int32_t result = networkLists_->AddRoute(route, UserOf(request));
    if (result == API_ERROR_WRONG_INTERFACE) {
        return FailReply(response, 400, API_ERROR_WRONG_INTERFACE);
    }
    if (result != 0) {
        return EmptyReply(response, 500);
    }
    return response;
}

HttpResponse ApiController::OnDeleteRoute(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!ParseBody(request.body, body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string subnet;
    RefusedKey refused;
    if (!refused.NeedText(body, "subnet", subnet) ||
        !refused.Check(IsValidIpv4Address(subnet), "subnet")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    for (const ApiNetworkRoute& route : networkLists_->RetrieveRoutes()) {
        if (route.subnet == subnet) {
            if (!networkLists_->DeleteRoute(route, UserOf(request))) {
                return EmptyReply(response, 500);
            }
            return response;
        }
    }
    // An item not seen in a part-way list may be stored all the same.
    return EmptyReply(response, networkLists_->WalkWasWhole() ? 404 : 500);
}

HttpResponse ApiController::OnRunNetworkUtility(HttpRequest& request) {
    if (request.method == "GET") {
        AuditRequest(request);
    }
    HttpResponse response = StartReply(500);
    RequestParams body;
    NetworkUtilityMessage message;
    RefusedKey refused;
    int32_t seconds = 0;
    if (!ParseBody(request.body, body) || !message.FromRestJson(request.body, refused) ||
        !refused.Check(GetIntParameter(request.pathParams, "timeout", seconds) && seconds >= 1 &&
                           seconds <= kMaxUtilitySeconds,
                       "timeout")) {
        return RefusalReply(response, API_ERROR_WRONG_JSON_FORMAT, refused);
    }
    std::string collected;
    int32_t busySeconds = 0;
    if (!networkLists_->RunUtility(message.ToMqttJson(), collected, seconds * 1000, UserOf(request),
                                   &busySeconds)) {
        return busySeconds > 0 ? BusyReply(busySeconds) : response;
    }
    response.status = 200;
    JsonStringBuilder json;
    json.AddString("response", collected);
    response.SetBody(json.Finish());
    return response;
}

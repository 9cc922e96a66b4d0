// The system's VLANs and static routes over REST, and a ping or traceroute run from the panel.
#include <cstdint>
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
constexpr int32_t kConflict = 409;

// A VLAN number of the path: any unsigned 32-bit number, so that whatever is listed (a number
// stored before the range was checked included) can be named.
bool ReadVlanNumber(const ParamMap& parameters, uint32_t& number) {
    const auto found = parameters.find("number");
    if (found == parameters.end()) {
        return false;
    }
    const std::string& text = found->second;
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long value = std::stoull(text);
    if (value > UINT32_MAX) {
        return false;
    }
    number = static_cast<uint32_t>(value);
    return true;
}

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

// A list change's result: the route's success, 504 for a change sent whose notice did not come in
// time, else a bare 500.
HttpResponse ListChangeReply(HttpResponse& response, int32_t result) {
    if (result == kChangeUnconfirmed) {
        return UnconfirmedReply(response);
    }
    if (result != 0) {
        return EmptyReply(response, 500);
    }
    return response;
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
    // The list holds one VLAN per number. When the list cannot be read, the program that keeps it
    // refuses a duplicate itself, and its notice fails the add.
    for (const ApiVlan& held : networkLists_->RetrieveVlans()) {
        if (held.number == vlan.number) {
            RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "number");
            response.status = kConflict;
            return response;
        }
    }
    return ListChangeReply(response, networkLists_->AddVlan(vlan, UserOf(request)));
}

HttpResponse ApiController::OnDeleteVlan(HttpRequest& request) {
    const RequestTurn::Hold turn = networkLists_->TakeTurn();
    HttpResponse response = StartReply(204);
    uint32_t number = 0;
    if (!ReadVlanNumber(request.pathParams, number)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "number");
    }
    for (const ApiVlan& vlan : networkLists_->RetrieveVlans()) {
        if (vlan.number == number) {
            return ListChangeReply(response, networkLists_->DeleteVlan(vlan, UserOf(request)));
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
    return ListChangeReply(response, result);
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
            return ListChangeReply(response, networkLists_->DeleteRoute(route, UserOf(request)));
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

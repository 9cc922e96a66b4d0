// The door routes: open states from the relay levels, opening a door, driving its relay, and its
// polarity and unlock time. A door held by free passage or the emergency situation is not moved.
#include <algorithm>
#include <string>

#include "api/clients/DeviceIoClient.h"
#include "api/clients/EventManager.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "log/Log.h"

namespace {

constexpr int kLocked = 423;
constexpr int32_t kMinOpenTimeout = 1;
constexpr int32_t kMaxOpenTimeout = 60;

// The path's door number, when it is 1, 2 or 3.
bool ReadDoor(const HttpRequest& request, int32_t& door) {
    return GetIntParameter(request.pathParams, "doorId", door) && door >= 1 && door <= 3;
}

std::string DoorState(int32_t door, bool open) {
    JsonStringBuilder json;
    json.AddInt("id", door).AddBool("open", open);
    return json.Finish();
}

// 204 once the relay levels show the command taken; 503 when it could not be sent; 504 when the
// levels did not come (the intercom may still take it, within the few seconds it keeps a door
// command); 500 when they show the relay elsewhere, the keeper's own fault.
constexpr VerdictRule kDoorMove{204, kRefusalIsFault, API_ERROR_INTERNAL};

}  // namespace

// 0 when the door may move, else the error code of the mode that holds it.
static int DoorLockCode(ApiController& controller, int32_t door, bool onlyWhenScriptUsesRelay) {
    const int32_t state = controller.Events().GetDeviceState();
    // The board reports the schedule in force by either bit.
    if ((state & (EventManager::kFreePassage | EventManager::kFreePassageHoldsDoors)) != 0) {
        const std::vector<int32_t> held = controller.Settings().GetFreePassageSettings().doors;
        if (std::find(held.begin(), held.end(), door) != held.end()) {
            return API_ERROR_FREE_PASSAGE_MODE;
        }
    }
    if ((state & EventManager::kExtremeSituation) != 0 &&
        (!onlyWhenScriptUsesRelay || controller.DeviceIo().DoorScriptUsesRelay(door))) {
        return API_ERROR_EMERGENCY_MODE;
    }
    return 0;
}

HttpResponse ApiController::OnGetDoors(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    AuditRequest(request);
    Log("[I] receive get state all doors request");
    bool open[3] = {};
    if (!DeviceIo().GetDoorsState(open[0], open[1], open[2])) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    JsonStringBuilder doors(true);
    for (int32_t door = 1; door <= 3; ++door) {
        doors.AddItem(DoorState(door, open[door - 1]));
    }
    const std::string body = doors.Finish();
    Log("[I] response to get state door request: %s", body.c_str());
    response.status = 200;
    response.SetBody(body);
    return response;
}

HttpResponse ApiController::OnGetDoor(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    AuditRequest(request);
    int32_t door = 0;
    bool open = false;
    if (!ReadDoor(request, door)) {
        RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, "doorId");
    } else {
        Log("[I] receive get state door request: %d", door);
        if (DeviceIo().GetDoorState(door, open)) {
            const std::string body = DoorState(door, open);
            Log("[I] response to get state door request: %s", body.c_str());
            response.status = 200;
            response.SetBody(body);
        } else {
            FailReply(response, 500, API_ERROR_INTERNAL);
        }
    }
    Log("[I] end get state door request");
    return response;
}

HttpResponse ApiController::OnGetDoorParam(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    AuditRequest(request);
    int32_t door = 0;
    if (!ReadDoor(request, door)) {
        RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, "doorId");
    } else {
        Log("[I] receive get state door request: %d", door);
        bool defaultPolarity = false;
        int32_t unlockTimeMs = 0;
        if (DeviceIo().GetDoorParam(door, defaultPolarity, unlockTimeMs)) {
            JsonStringBuilder json;
            json.AddInt("id", door)
                .AddBool("inverted", defaultPolarity)
                .AddInt("open_timeout", unlockTimeMs / 1000);
            const std::string body = json.Finish();
            Log("[I] response to get door param request: %s", body.c_str());
            response.status = 200;
            response.SetBody(body);
        } else {
            FailReply(response, 500, API_ERROR_INTERNAL);
        }
    }
    Log("[I] end get state door request");
    return response;
}

HttpResponse ApiController::OnOpenDoor(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    int32_t door = 0;
    if (!ReadDoor(request, door)) {
        return RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, "doorId");
    }
    const std::string user = UserOf(request);
    Log("[I] receive open door request: %d, user: %s", door, user.c_str());
    if (const int locked = DoorLockCode(*this, door, false)) {
        return FailReply(response, kLocked, locked);
    }
    return VerdictReply(response, DeviceIo().OpenDoor(door, user), kDoorMove);
}

HttpResponse ApiController::OnSetDoorState(HttpRequest& request) {
    HttpResponse response = StartReply(400);
    int32_t door = 0;
    if (ReadDoor(request, door)) {
        Log("[I] receive set state door request: %d", door);
        RequestParams params;
        bool open = false;
        if (!params.Parse(request.body) || !params.GetBool("open", open)) {
            return RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, "open");
        }
        if (const int locked = DoorLockCode(*this, door, true)) {
            return FailReply(response, kLocked, locked);
        }
        return VerdictReply(response, DeviceIo().SetDoorState(door, open), kDoorMove);
    }
    return RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, "doorId");
}

HttpResponse ApiController::OnSetDoorParam(HttpRequest& request) {
    HttpResponse response = StartReply(400);
    int32_t door = 0;
    if (ReadDoor(request, door)) {
        Log("[I] receive set door param request: %d", door);
        RequestParams params;
        if (!params.Parse(request.body)) {
            return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
        }
        bool inverted = false;
        int32_t timeout = 0;
        RefusedKey refused;
        // The time a client gave outside its range is named before a switch left out.
        if (!refused.NeedInt(params, "open_timeout", timeout) ||
            !refused.Check(timeout >= kMinOpenTimeout && timeout <= kMaxOpenTimeout,
                           "open_timeout") ||
            !refused.NeedBool(params, "inverted", inverted)) {
            return RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, refused);
        }
        // No lock check: the parameters do not move the door.
        return VerdictReply(
            response, DeviceIo().SetDoorParam(door, inverted, timeout * 1000, UserOf(request)), 204,
            API_ERROR_WRONG_RELAY_INDEX);
    }
    return RefusalReply(response, API_ERROR_WRONG_RELAY_INDEX, "doorId");
}

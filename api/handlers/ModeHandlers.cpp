// The operating mode routes: the custom and extreme situations, automatic key collection, door
// open by any key, free passage and the handset-line notification. The modes run in the intercom
// program; here only combinations that exclude each other are refused, from the device state word.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "api/clients/DeviceIoClient.h"
#include "api/clients/EventManager.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"

namespace {

// Starts and stops the operating modes and tells which of them are active. A start route takes in
// its input and, except for the line notification, holds the device state word against a table of
// bits that exclude the mode; the first match becomes the error code. The command then goes out
// through DeviceIo, or through Settings for free passage, and Done turns the verdict into the
// reply. The stop routes do not look at the state word. Whether input or state is checked first
// differs by route, and it decides which error is seen when both fail.
struct Refusal {
    int32_t bit;
    int code;
};

// The order is the order of precedence: with both the extreme situation and free passage active,
// the client is told of the emergency mode. None of these tables lists the mode being started, so
// starting an active mode again is not refused by them.
const std::vector<Refusal> kCustomRefusals = {
    {EventManager::kExtremeSituation, API_ERROR_EMERGENCY_MODE},
    {EventManager::kAutoKeyCollection, API_ERROR_AUTO_KEY_COLLECTION_MODE},
    {EventManager::kDoorOpenAnyKey, API_ERROR_DOOR_OPEN_ANY_KEY_MODE},
    {EventManager::kFreePassage, API_ERROR_FREE_PASSAGE_MODE},
};
// Only the custom situation stands in the way: the extreme one may start over key collection, door
// open by any key and free passage.
const std::vector<Refusal> kExtremeRefusals = {
    {EventManager::kCustomSituation, API_ERROR_CUSTOM_MODE},
};
// Also those of free passage.
const std::vector<Refusal> kKeyCollectionRefusals = {
    {EventManager::kExtremeSituation, API_ERROR_EMERGENCY_MODE},
    {EventManager::kCustomSituation, API_ERROR_CUSTOM_MODE},
    {EventManager::kDoorOpenAnyKey, API_ERROR_DOOR_OPEN_ANY_KEY_MODE},
};
// Refuses both key collection and free passage, although those two do not exclude each other by
// their shared table. A new exclusion has to be entered in the tables of both modes if it is to
// work in both directions.
const std::vector<Refusal> kAnyKeyRefusals = {
    {EventManager::kExtremeSituation, API_ERROR_EMERGENCY_MODE},
    {EventManager::kCustomSituation, API_ERROR_CUSTOM_MODE},
    {EventManager::kAutoKeyCollection, API_ERROR_AUTO_KEY_COLLECTION_MODE},
    {EventManager::kFreePassage, API_ERROR_FREE_PASSAGE_MODE},
};

// The error code of the first active mode that excludes the request, or 0.
int RefusalCode(int32_t state, const std::vector<Refusal>& refusals) {
    // Callers declare the code inside their if and take 0 as leave to go on, so an entry with the
    // code 0 would never refuse anything.
    for (const Refusal& refusal : refusals) {
        if ((state & refusal.bit) != 0) {
            return refusal.code;
        }
    }
    return 0;
}

// The path's door number; the routes without one act on door 1.
bool ReadDoor(const HttpRequest& request, int32_t& door) {
    // Absence is tested apart from reading, so that a door number that is present but unreadable
    // is refused and does not fall back to door 1. Doors 1 to 3 pass, 0 and 4 do not.
    if (request.pathParams.count("doorId") == 0) {
        door = 1;
        return true;
    }
    return GetIntParameter(request.pathParams, "doorId", door) && door >= 1 && door <= 3;
}

// "door_access": false when absent, not an array or holding a value that is no integer.
bool ReadOutputList(const RequestParams& body, std::vector<int32_t>& outputs) {
    return RequestParams::FromMember(body, "door_access").GetIntList("", outputs);
}

// One bad output spoils the whole list: 1 and 6 pass together, 1 and 7 do not. An empty list is
// refused as well, while repeated outputs are let through.
bool OutputsInRange(const std::vector<int32_t>& outputs) {
    if (outputs.empty()) {
        return false;
    }
    for (int32_t output : outputs) {
        if (output < 1 || output > 6) {
            return false;
        }
    }
    return true;
}

// 204 once taken; 503 when it could not be sent, 504 when sent and not answered.
HttpResponse Done(const SettingsVerdict& verdict) {
    // VerdictReply fills in this response, and its own result is not needed. The routes use their
    // local responses only for refusals, since an accepted request is answered with the one built
    // here.
    HttpResponse response = StartReply(500);
    VerdictReply(response, verdict, 204, API_ERROR_WRONG_PARAMETERS);
    return response;
}

}  // namespace

HttpResponse ApiController::OnStartCustom(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    int32_t door = 0;
    // The door is checked before the state, so a wrong door is reported even while an excluding
    // mode is active.
    if (!ReadDoor(request, door)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "doorId");
    }
    if (const int code = RefusalCode(Events().GetDeviceState(), kCustomRefusals)) {
        return FailReply(response, 400, code);
    }
    // The false asks for the custom situation; the extreme route makes the same call with true.
    return Done(DeviceIo().StartSituation(door, false, UserOf(request)));
}

HttpResponse ApiController::OnStartExtreme(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    int32_t door = 0;
    if (!ReadDoor(request, door)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "doorId");
    }
    if (const int code = RefusalCode(Events().GetDeviceState(), kExtremeRefusals)) {
        return FailReply(response, 400, code);
    }
    return Done(DeviceIo().StartSituation(door, true, UserOf(request)));
}

// Serves both situations: the command names the door and the user but not which situation is to
// end.
HttpResponse ApiController::OnStopSituation(HttpRequest& request) {
    int32_t door = 0;
    if (!ReadDoor(request, door)) {
        HttpResponse response = StartReply(400);
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "doorId");
    }
    return Done(DeviceIo().StopSituation(door, UserOf(request)));
}

HttpResponse ApiController::OnStartAutoKeyCollection(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!body.Parse(request.body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::vector<int32_t> outputs;
    // Only the form of the list is judged at this point; its range waits until after the state
    // check. A list holding 9 is therefore answered with the mode error while an excluding mode is
    // active, but a text in place of the list is refused at once.
    if (!ReadOutputList(body, outputs)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "door_access");
    }
    if (const int code = RefusalCode(Events().GetDeviceState(), kKeyCollectionRefusals)) {
        return FailReply(response, 400, code);
    }
    if (!OutputsInRange(outputs)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "door_access");
    }
    return Done(DeviceIo().StartAutoKeyCollection(outputs, UserOf(request)));
}

HttpResponse ApiController::OnStopAutoKeyCollection(HttpRequest& request) {
    return Done(DeviceIo().StopAutoKeyCollection(UserOf(request)));
}

HttpResponse ApiController::OnStartDoorOpenAnyKey(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!body.Parse(request.body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    // Comes before any look at "door_access", unlike in key collection: while free passage is
    // active, even a body without the list gets the mode error.
    if (const int code = RefusalCode(Events().GetDeviceState(), kAnyKeyRefusals)) {
        return FailReply(response, 400, code);
    }
    std::vector<int32_t> outputs;
    if (!ReadOutputList(body, outputs) || !OutputsInRange(outputs)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "door_access");
    }
    return Done(DeviceIo().StartDoorOpenAnyKey(outputs, UserOf(request)));
}

HttpResponse ApiController::OnStopDoorOpenAnyKey(HttpRequest& request) {
    return Done(DeviceIo().StopDoorOpenAnyKey(UserOf(request)));
}

// Returns a change to be run and not a finished reply. The work sits in the lambda, which gets the
// request as its own argument, so the one passed here stays unused.
SectionChange ApiController::OnStartFreePassage(HttpRequest& /*request*/) {
    HttpResponse response = StartReply(204);
    // The response is captured by value because the local ends with this method, and the lambda is
    // mutable because the reply functions alter that copy.
    return SectionChange::InTurn(
        [this, response](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            // Fetched inside the lambda, so the body is read over the settings as they stand when
            // the change runs, not when it was made.
            ApiFreePassageSettings settings = Settings().GetFreePassageSettings();
            RefusedKey refused;
            const int read = settings.FromRestJson(asked.body, refused);
            // The result has three cases: below 0 is a body of the wrong format, 0 is wrong
            // parameters, and above 0 goes on to validation against the present time.
            if (read < 0) {
                return RefusalReply(response, API_ERROR_WRONG_JSON_FORMAT, refused);
            }
            if (read == 0 || !settings.Validate(std::time(nullptr), refused)) {
                return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
            }
            if (const int code = RefusalCode(Events().GetDeviceState(), kKeyCollectionRefusals)) {
                return FailReply(response, 400, code);
            }
            // The 1 starts the mode; the stop route passes 0 to the same call.
            const SettingsVerdict verdict =
                Settings().SetFreePassageSettings(settings, 1, later.By(UserOf(asked)));
            // Answer is given the way to turn a verdict into a reply along with the verdict
            // itself, so Done supplies the same replies as on the other routes.
            return later.Answer(verdict, [](const SettingsVerdict& v) { return Done(v); });
        });
}

SectionChange ApiController::OnStopFreePassage(HttpRequest& /*request*/) {
    return SectionChange::InTurn(
        [this](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            // Hands back the current settings together with the 0, and not blank ones, so that
            // stopping does not wipe the parameters of the mode.
            const SettingsVerdict verdict = Settings().SetFreePassageSettings(
                Settings().GetFreePassageSettings(), 0, later.By(UserOf(asked)));
            return later.Answer(verdict, [](const SettingsVerdict& v) { return Done(v); });
        });
}

HttpResponse ApiController::OnStartUkdNotify(HttpRequest& request) {
    int32_t repeats = 0;
    int32_t cycles = 0;
    int32_t withDial = 0;
    // Compared unsigned, so that negative numbers are out of range too.
    auto within = [](int32_t value, uint32_t low, uint32_t high) {
        return static_cast<uint32_t>(value) >= low && static_cast<uint32_t>(value) <= high;
    };
    RefusedKey refused;
    // The first parameter that fails ends the chain, and the later ones are not read. A
    // "withDialNum" of -1 turns into 4294967295 in the unsigned comparison and so lies above the
    // upper limit of 1.
    if (!refused.Check(
            GetIntParameter(request.pathParams, "repeatsNum", repeats) && within(repeats, 1, 100),
            "repeatsNum") ||
        !refused.Check(
            GetIntParameter(request.pathParams, "cyclesNum", cycles) && within(cycles, 1, 100),
            "cyclesNum") ||
        !refused.Check(
            GetIntParameter(request.pathParams, "withDialNum", withDial) && within(withDial, 0, 1),
            "withDialNum")) {
        HttpResponse response = StartReply(400);
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // The casts cannot change a value, as both counts are known to lie between 1 and 100 here. The
    // device state is not consulted: no other mode keeps the notification from starting.
    return Done(DeviceIo().StartUkdNotifyMode(static_cast<uint32_t>(repeats),
                                              static_cast<uint32_t>(cycles), withDial == 1,
                                              UserOf(request)));
}

HttpResponse ApiController::OnStopUkdNotify(HttpRequest& request) {
    return Done(DeviceIo().StopUkdNotifyMode(UserOf(request)));
}

HttpResponse ApiController::OnGetOperatingMode(HttpRequest& request) {
    AuditRequest(request);
    HttpResponse response = StartReply(200);
    JsonStringBuilder json;
    // Each flag is one bit of the state word, tested by itself, so several may be true in one
    // answer, such as key collection together with free passage.
    json.AddBool("custom_mode", (Events().GetDeviceState() & EventManager::kCustomSituation) != 0)
        .AddBool("extreme_mode", (Events().GetDeviceState() & EventManager::kExtremeSituation) != 0)
        .AddBool("auto_key_collection_mode",
                 (Events().GetDeviceState() & EventManager::kAutoKeyCollection) != 0)
        .AddBool("ukd_notify_mode", (Events().GetDeviceState() & EventManager::kUkdNotifyMode) != 0)
        .AddBool("door_open_any_key",
                 (Events().GetDeviceState() & EventManager::kDoorOpenAnyKey) != 0)
        .AddBool("free_passage_mode",
                 (Events().GetDeviceState() & EventManager::kFreePassage) != 0);
    response.SetBody(json.Finish());
    return response;
}

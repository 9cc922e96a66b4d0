// The settings section routes: a GET answers from the cached section, a PATCH checks the body on
// a copy of the cached section and publishes it through the settings cache.
#include <cstdint>
#include <string>

#include "api/clients/CallControlClient.h"
#include "api/clients/DeviceIoClient.h"
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "storage/MainSettingsRecord.h"

namespace {

// Largest min_rect_size accepted. OnSetVideo divides it by 20, so 2000 would give 100; results
// above kMaxMinObjectSize, from 1820 up, are cut to 90.
constexpr int32_t kMaxMinRectSize = 2000;
constexpr int32_t kMaxMinObjectSize = 90;
// Below 65535, so an accepted start number fits the uint16_t it is cast to in FillAnalogTables.
constexpr uint32_t kMaxStartNumber = 50000;
// These two are compared with the mode of ApiUkdSettings, which FillAnalogTables sets from
// LineKindTable, so they must agree with the codes in that table.
constexpr int32_t kAnalogLine = 1;
constexpr int32_t kDigitalLine = 2;

}  // namespace

// The notification speaker GETs: one key of the cached section, 400 while its volume is unset.
static HttpResponse NotifyAudioAnswer(const ApiNotifyAudioSettings& record, bool volumeKey) {
    HttpResponse response = StartReply(500);
    // The volume is tested for both keys: while it is out of range, the end-of-conversation sound
    // is not shown either.
    if (!IsAudioLevelValid(record.volume)) {
        response.status = 400;
        return response;
    }
    JsonStringBuilder json;
    if (volumeKey) {
        json.AddInt("notify_speaker_volume", record.volume);
    } else {
        json.AddBool("enable_end_conversation_sound", record.enableEndConversationSound);
    }
    response.status = 200;
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::NotifySpeakerVolumeAnswer(const ApiNotifyAudioSettings& notify) {
    return NotifyAudioAnswer(notify, true);
}

HttpResponse ApiController::EndConversationSoundAnswer(const ApiNotifyAudioSettings& notify) {
    return NotifyAudioAnswer(notify, false);
}

// Takes its parameters from the request body, as the POST does, and runs the same fill. Only this
// form writes an audit line.
HttpResponse ApiController::OnGetFillAnalogTables(HttpRequest& request) {
    AuditRequest(request);
    return fillAnalogTables_(request.body);
}

HttpResponse ApiController::OnPostFillAnalogTables(HttpRequest& request) {
    return fillAnalogTables_(request.body);
}

// Fills the number tables in a copy of the cached analog section and returns that copy as JSON.
// Nothing is sent to the intercom or put into the cache, so the client sees a proposal it can save
// by another request.
HttpResponse ApiController::FillAnalogTables(const std::string& body) {
    HttpResponse response = StartReply(500);
    RequestParams params;
    // A body with an empty member name is refused along with one that does not parse.
    if (!params.Parse(body) || params.Has("")) {
        FailReply(response, 400, API_ERROR_WRONG_PARAMETERS);
        return response;
    }
    ApiUkdSettings copy = settingsCache_->GetUkdSettings();
    int32_t start = 0;
    RefusedKey refused;
    // The lower bound is tested first, so the cast that follows never sees a negative number.
    if (!refused.NeedInt(params, "start_number", start) ||
        !refused.Check(start >= 1 && static_cast<uint32_t>(start) <= kMaxStartNumber,
                       "start_number")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (params.Has("mode")) {
        std::string name;
        // A mode of another type and an unknown name both end as -1 and get the same refusal.
        const int32_t mode =
            params.GetString("mode", name) ? FindCodeByName(name, LineKindTable()) : -1;
        if (mode < 0) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "mode");
        }
        copy.mode = mode;
    }
    if (params.Has("kkmtype")) {
        std::string name;
        const int32_t type =
            params.GetString("kkmtype", name) ? FindCodeByName(name, HandsetSwitchTable()) : -1;
        // A handset switch type does not go with a digital line. The mode compared is the one just
        // sent or else the cached one, which is why mode has to be read before kkmtype.
        if (type < 0 || copy.mode == kDigitalLine) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "kkmtype");
        }
        copy.kkmtype = type;
    }
    const uint16_t first = static_cast<uint16_t>(start);
    if (copy.mode == kAnalogLine) {
        // Each table starts 100 numbers after the one before: with a start number of 1 the tables
        // begin at 1, 101, 201 and so on, for as many as the switch type has.
        for (int i = 0; i < HundredTablesOfType(copy.kkmtype); ++i) {
            FillKkmHundredTable(copy.hundred[i], first + 100 * i);
        }
    } else if (copy.mode == kDigitalLine) {
        FillKkmGrid(copy.digitHandset, first);
    }
    // If the filled copy is still not valid, the reply stays the 500 it started as.
    if (copy.IsValid()) {
        response.status = 200;
        response.SetBody(copy.ToRestJson(true));
    }
    return response;
}

// Works out the relay scripts that should result from the new timeout, sends the timeout with
// those scripts as the expected outcome, and adopts them locally only when the change was taken.
HttpResponse ApiController::OnSetDoorLeftOpenTimeout(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    // The scripts edited here are kept once taken: no other scripts change in between.
    const RequestTurn::Hold turn = DeviceIo().TakeScriptsTurn();
    RequestParams params;
    if (!ParseBody(request.body, params)) {
        ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
        return response;
    }
    int32_t timeout = 0;
    RefusedKey refused;
    if (!refused.NeedInt(params, "timeout", timeout) ||
        !refused.Check(timeout >= 1 && timeout <= 60, "timeout")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // The intercom rewrites its relay scripts by the same rule: the answer waits for them.
    std::string expected;
    OutputScriptTranslator edited;
    // Without the expected scripts there is nothing to wait for, so the request ends with a 500
    // before the timeout is sent.
    if (!DeviceIo().DoorLeftOpenScripts(timeout, expected, edited)) {
        return response;
    }
    const SettingsVerdict verdict = settingsCache_->SetDoorLeftOpenTimeout(timeout, expected);
    // With any other verdict the edited scripts are dropped and the ones held before stay in use,
    // so a timeout that was not confirmed does not alter them.
    if (verdict.kind == SettingsVerdict::kTaken) {
        DeviceIo().KeepScripts(edited);
    }
    VerdictReply(response, verdict, 204, API_ERROR_WRONG_PARAMETERS);
    return response;
}

// Its route holds both sections' turns: the motion change goes once the video one was taken.
HttpResponse ApiController::OnSetVideo(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    ApiVideoSettings video = settingsCache_->GetVideoSettings();
    RequestParams params;
    if (!ParseBody(request.body, params)) {
        // A body with a refused member gets an error that names it; any other body that cannot be
        // parsed gets a bare 400.
        if (params.RefusedMember()) {
            return ParseFailReply(response, API_ERROR_WRONG_PARAMETERS, params);
        }
        response.status = 400;
        return response;
    }
    ApiMotionDetectionSettings motion = settingsCache_->GetMotionDetectionSettings();
    int32_t rectSize = 0;
    RefusedKey refused;
    const bool sizeGiven = params.Has("min_rect_size");
    // When the key is left out, rectSize stays 0 and passes the range check. That is why
    // sizeGiven, not the number, decides whether the motion section changes.
    if (!refused.ReadInt(params, "min_rect_size", rectSize) ||
        !refused.Check(rectSize >= 0 && rectSize <= kMaxMinRectSize, "min_rect_size")) {
        return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (sizeGiven) {
        // The division drops the remainder: 250 gives 12, and 1999 gives 99, which is cut to 90.
        // Day and night get the same size.
        const int32_t size = rectSize / 20 > kMaxMinObjectSize ? kMaxMinObjectSize : rectSize / 20;
        motion.minObjSizeDay = size;
        motion.minObjSizeNight = size;
    }
    if (!video.FromRestJson(request.body, refused)) {
        return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    const std::string user = UserOf(request);
    SettingsVerdict verdict = settingsCache_->SetVideoSettings(video, user);
    // The motion verdict replaces the video one, so when both changes are sent the reply reports
    // the second.
    if (verdict.Ok() && sizeGiven) {
        verdict = settingsCache_->SetMotionDetectionSettings(motion, user);
    }
    VerdictReply(response, verdict, 204, API_ERROR_WRONG_PARAMETERS);
    return response;
}

// Patches a copy of the cached section inside its turn and leaves the answer to the verdict, which
// may come after this callback has returned.
SectionChange ApiController::OnSetMotionDetection(HttpRequest& /*request*/) {
    HttpResponse response = StartReply(500);
    return SectionChange::InTurn(
        [this, response](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            ApiMotionDetectionSettings record = settingsCache_->GetMotionDetectionSettings();
            // Sent as the detail unless FromRestJson puts a more precise one in its place.
            std::string detail = "parse error";
            if (!record.FromRestJson(asked.body, detail)) {
                response.status = 400;
                response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_MOTION_DETECTION, detail));
                return response;
            }
            const SettingsVerdict verdict =
                settingsCache_->SetMotionDetectionSettings(record, later.By(UserOf(asked)));
            return later.Answer(verdict,
                                VerdictAnswer(response, 204, API_ERROR_WRONG_MOTION_DETECTION));
        });
}

// The SIP and analog audio routes: a whole system block goes to the system section with the
// microphone levels of both paths brought onto one scale, anything else is the path's own keys.
// Their routes hold both sections' turns.
static HttpResponse SetPathAudio(SettingsCache& cache, const HttpRequest& request, bool sip) {
    HttpResponse response = StartReply(500);
    ApiSystemAudioSettings parsed;
    SystemAudioBlock block{};
    // The status tells what the body was: 204 means a whole system block, 100 means it should be
    // read as the path's own keys, and anything else is a finished refusal.
    ParseSystemAudioBlock(parsed, request.body, block, response);
    if (response.status != 100 && response.status != 204) {
        return response;
    }
    const std::string user = UserOf(request);
    ApiAudioAppSettings app = cache.GetAudioAppSettings();
    // Both sections start from the cached ones: nothing goes out before they arrived.
    const bool systemBlock = response.status == 204;
    // Even with a section still to arrive, the path's own keys are parsed first, so a bad body is
    // refused as such and only a good one gets the 500. A system block was already checked above.
    // The values parsed into app here are not sent.
    if (!app.IsValid() || (systemBlock && !cache.GetAudioSystemSettings().IsValid())) {
        const bool read = systemBlock || (sip ? ParseSipAudioBlock(app, request.body)
                                              : ParseAnalogAudioBlock(app, request.body));
        if (!read) {
            RefusedKey refused;
            // The parsers only say yes or no, so the body is gone through a second time to find
            // the key to name.
            RefusePathAudioBlock(request.body, sip, refused);
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
        }
        return FailReply(response, 500, API_ERROR_INTERNAL_REQUEST);
    }
    if (systemBlock) {
        ApiSystemAudioSettings system = cache.GetAudioSystemSettings();
        // The merge takes the block just received and the app section together, because the
        // microphone level has to be settled between the two. After it, both sections are sent,
        // the system one first.
        if (sip) {
            system.MergeSipMicLevel(block, app);
        } else {
            system.MergeAnalogMicLevel(block, app);
        }
        // The helper reports through the response: 204 means the payload can be sent, any other
        // status is already the error answer.
        const std::string payload = MakeSystemAudioSettingsPayload(system, response);
        if (response.status != 204) {
            return response;
        }
        const SettingsVerdict verdict = cache.SetAudioSettings(payload, user);
        // The app section is sent only after the system one was taken, so a failure here leaves it
        // unchanged.
        if (!verdict.Ok()) {
            return VerdictReply(response, verdict, 204, API_ERROR_WRONG_PARAMETERS,
                                API_ERROR_INTERNAL_REQUEST);
        }
    } else {
        const bool read =
            sip ? ParseSipAudioBlock(app, request.body) : ParseAnalogAudioBlock(app, request.body);
        if (!read) {
            RefusedKey refused;
            RefusePathAudioBlock(request.body, sip, refused);
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
        }
    }
    // Both branches end here: the app section is sent after a system block as well as for the
    // path's own keys.
    const std::string payload = MakeAudioAppSettingsPayload(app, response);
    if (response.status != 204) {
        return response;
    }
    const SettingsVerdict verdict = cache.SetAudioAppSettings(payload, user);
    // On success the response already holds the 204 checked above, so only a failed verdict has to
    // be written into it.
    if (!verdict.Ok()) {
        VerdictReply(response, verdict, 204, API_ERROR_WRONG_PARAMETERS,
                     API_ERROR_INTERNAL_REQUEST);
    }
    return response;
}

HttpResponse ApiController::OnSetSipAudio(HttpRequest& request) {
    return SetPathAudio(*settingsCache_, request, true);
}

HttpResponse ApiController::OnSetAnalogAudio(HttpRequest& request) {
    return SetPathAudio(*settingsCache_, request, false);
}

// Starts from an empty record instead of the cached section, so a key left out is not filled in
// from earlier settings, and the request does not depend on the section having arrived.
HttpResponse ApiController::OnSetSystemAudio(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    ApiSystemAudioSettings record;
    RefusedKey refused;
    if (!record.FromRestJson(request.body, refused)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // The new section is exactly the body; the payload is sized from the model.
    const std::string payload = MakeSystemAudioSettingsPayload(record, response);
    if (response.status != 204) {
        return response;
    }
    // Made here because this route does not run in a section's turn, where the callback would be
    // handed one.
    LaterVerdict later;
    const SettingsVerdict verdict =
        settingsCache_->SetAudioSettings(payload, later.By(UserOf(request)));
    return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS,
                                               API_ERROR_INTERNAL_REQUEST));
}

SectionChange ApiController::OnSetWebrtcAudio(HttpRequest& /*request*/) {
    HttpResponse response = StartReply(500);
    return SectionChange::InTurn(
        [this, response](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            ApiAudioAppSettings app = settingsCache_->GetAudioAppSettings();
            RefusedKey refused;
            // The body is read before the section is tested, so a wrong key is named even while
            // the cached section is not valid yet.
            if (!app.WebrtcFromRestJson(asked.body, refused)) {
                return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
            }
            // The WebRTC keys are only part of the app section. The rest comes from the cache, and
            // sending it before it is valid would overwrite the SIP and analog settings.
            if (!app.IsValid()) {
                return FailReply(response, 500, API_ERROR_INTERNAL_REQUEST);
            }
            AppAudioBlock block{};
            // Serves as a check that the section fits the binary block. What is sent is the
            // payload made next, not this block.
            if (!app.ToStruct(block)) {
                FailReply(response, 500, API_ERROR_INTERNAL_REQUEST);
                return response;
            }
            const std::string payload = MakeAudioAppSettingsPayload(app, response);
            if (response.status != 204) {
                return response;
            }
            const SettingsVerdict verdict =
                settingsCache_->SetAudioAppSettings(payload, later.By(UserOf(asked)));
            return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS,
                                                       API_ERROR_INTERNAL_REQUEST));
        });
}

// The notification speaker routes: one key into a copy of the cached section, both values sent.
static SectionChange SetNotifyAudio(SettingsCache& cache, const HttpRequest& request,
                                    bool volumeKey) {
    // The body is parsed before the turn is asked for, so a malformed one is refused at once and
    // does not wait behind other changes.
    HttpResponse response = StartReply(500);
    RequestParams params;
    if (!ParseBody(request.body, params)) {
        return SectionChange::Refused(
            ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params));
    }
    // The parsed parameters are copied into the callback, which may run after this function has
    // returned. The cache is held by reference and has to outlive the callback.
    return SectionChange::InTurn([&cache, response, params, volumeKey](
                                     const HttpRequest& asked,
                                     LaterVerdict& later) mutable -> HttpResponse {
        ApiNotifyAudioSettings copy = cache.GetAudioNotifySettings();
        RefusedKey refused;
        const bool read =
            volumeKey ? refused.NeedInt(params, "notify_speaker_volume", copy.volume) &&
                            refused.Check(IsAudioLevelValid(copy.volume), "notify_speaker_volume")
                      : refused.NeedBool(params, "enable_end_conversation_sound",
                                         copy.enableEndConversationSound);
        // For the sound key the volume tested here is the cached one. While that is out of range
        // the change is refused, in line with NotifyAudioAnswer, which shows neither key then.
        if (!read || !IsAudioLevelValid(copy.volume)) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
        }
        // The other value comes from the cache.
        if (!copy.IsValid()) {
            return FailReply(response, 500, API_ERROR_INTERNAL_REQUEST);
        }
        const SettingsVerdict verdict = cache.SetAudioNotifySettings(copy, later.By(UserOf(asked)));
        return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS,
                                                   API_ERROR_INTERNAL_REQUEST));
    });
}

SectionChange ApiController::OnSetNotifySpeakerVolume(HttpRequest& request) {
    return SetNotifyAudio(*settingsCache_, request, true);
}

SectionChange ApiController::OnSetEndConversationSound(HttpRequest& request) {
    return SetNotifyAudio(*settingsCache_, request, false);
}

SectionChange ApiController::OnSetRtspAudio(HttpRequest& /*request*/) {
    HttpResponse response = StartReply(500);
    return SectionChange::InTurn(
        [this, response](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            ApiRtspAudioSettings record = settingsCache_->GetAudioRtspSettings();
            // The parser writes its refusal straight into the response, so there is nothing to add
            // before returning it.
            if (!record.FromRestJson(asked.body, response)) {
                return response;
            }
            // Drops whatever the parser left in the response, so that the steps below start again
            // from a 500.
            response = StartReply(500);
            if (!record.IsValid()) {
                return FailReply(response, 500, API_ERROR_INTERNAL_REQUEST);
            }
            const SettingsVerdict verdict =
                settingsCache_->SetAudioRtspSettings(record, later.By(UserOf(asked)));
            return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS,
                                                       API_ERROR_INTERNAL_REQUEST));
        });
}

// All three values come from the body and none from the cache, so the key is always replaced
// together with its sector and block.
HttpResponse ApiController::OnSetMifareSl3(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    RequestParams params;
    if (!ParseBody(request.body, params)) {
        ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
        return response;
    }
    ApiNfcSecureSettings settings;
    RefusedKey refused;
    // The checks stop at the first failure, which is the key the reply names. The sector runs from
    // 0 to 39, and the cast turns a negative one into a huge number that fails. The block runs
    // from 1 to 255, and the key is exactly 32 hex digits, or 16 bytes.
    if (!refused.NeedInt(params, "sector", settings.aesSector) ||
        !refused.Check(static_cast<uint32_t>(settings.aesSector) < 40, "sector") ||
        !refused.NeedInt(params, "block", settings.aesBlock) ||
        !refused.Check(settings.aesBlock >= 1 && settings.aesBlock <= 255, "block") ||
        !refused.NeedText(params, "sl3_key", settings.keyHex) ||
        !refused.Check(settings.keyHex.size() == 32 && MatchesHexPattern(settings.keyHex),
                       "sl3_key")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // The verdict is waited for here and turned into the reply directly, without a LaterVerdict.
    VerdictReply(response, settingsCache_->SetNfcSecureSettings(settings, UserOf(request)), 204,
                 API_ERROR_WRONG_PARAMETERS);
    return response;
}

// Checks the body twice: alone, before the turn, and again inside it when laid over the cached
// ports. The first pass gives quick refusals, the second decides what is sent.
SectionChange ApiController::OnSetPorts(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    // The body's own ports are checked first, against stand-ins for those it leaves out: a bad
    // one is refused also before the section arrived.
    // Parsed once for both.
    auto body = std::make_shared<RequestParams>();
    ApiPortsSettings given;
    given.rtspPort = given.httpPort = given.httpsPort = 1;
    RefusedKey refused;
    if (!refused.Parse(*body, request.body) || !given.FromRestJson(*body, refused) ||
        !given.Validate(refused)) {
        return SectionChange::Refused(
            RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused));
    }
    SettingsCache& cache = *settingsCache_;
    // The shared pointer keeps the parsed body alive until the turn comes and spares a second
    // parse.
    return SectionChange::InTurn(
        [&cache, body, response](const HttpRequest& asked, LaterVerdict& later) mutable {
            ApiPortsSettings copy = cache.GetPortsSettings();
            RefusedKey cached;
            // The cached section is read only now, so the ports left out of the body take the
            // values set by the change before this one.
            if (!copy.FromRestJson(*body, cached)) {
                return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, cached);
            }
            // The ports not sent come from the cache: nothing to check or send
            // before it arrived.
            if (!copy.IsValid()) {
                return response;
            }
            // The merged set needs its own check, because the ports that were sent now stand
            // beside cached ones that the first check did not see.
            if (!copy.Validate(cached)) {
                return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, cached);
            }
            const SettingsVerdict verdict = cache.SetPortsSettings(copy, later.By(UserOf(asked)));
            return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS));
        });
}

SectionChange ApiController::OnSetOsd(HttpRequest& /*request*/) {
    // PatchCopy is given two callbacks: one puts the body into a copy of the section, the other
    // sends that copy. The refusals and the final answer are left to it, with the error code
    // passed last.
    return SectionChange::InTurn(
        [this](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            return PatchCopy(
                later, StartReply(500), settingsCache_->GetOsdSettings(),
                [&](ApiOsdSettings& copy, RefusedKey& refused) {
                    return copy.FromRestJson(asked.body, refused);
                },
                [&](const ApiOsdSettings& copy) {
                    return settingsCache_->SetOsdSettings(copy, later.By(UserOf(asked)));
                },
                API_ERROR_WRONG_PARAMETERS);
        });
}

SectionChange ApiController::OnSetAnalog(HttpRequest& /*request*/) {
    HttpResponse response = StartReply(500);
    // Tested before the change is handed over, so a request made during a call gets its 409 at
    // once and takes no turn.
    if (callControl_->IsCallActive()) {
        return SectionChange::Refused(FailReply(response, 409, API_ERROR_SAVING_DURING_CALL));
    }
    return SectionChange::InTurn(
        [this, response](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            // Edits the same section that FillAnalogTables starts from, but here the patched copy
            // is sent to the intercom.
            return PatchCopy(
                later, response, settingsCache_->GetUkdSettings(),
                [&](ApiUkdSettings& copy, RefusedKey& refused) {
                    return copy.FromRestJson(asked.body, refused);
                },
                [&](const ApiUkdSettings& copy) {
                    return settingsCache_->SetUkdSettings(copy, later.By(UserOf(asked)));
                },
                API_ERROR_WRONG_PARAMETERS);
        });
}

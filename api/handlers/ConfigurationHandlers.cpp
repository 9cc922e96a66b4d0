// The configuration document: most REST-managed settings as one JSON object, written from the
// settings cache and applied block after block through the same blocks the section routes use.
// Secrets never travel: the blocks show and keep them as every route does.
#include <cstdint>
#include <string>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/converters/SecretText.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/handlers/SpecialAlias.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

namespace {

constexpr int32_t kOk = 204;
constexpr int32_t kRefused = 400;
constexpr int32_t kFailed = 500;
constexpr int32_t kTextTooWide = 409;
constexpr int32_t kEchoLineRefused = 417;
constexpr int32_t kTimeoutRefused = 504;

constexpr uint32_t kMaxCallEndType = 11;
// The intercom's common model takes conference types 0 to 3 only.
constexpr uint32_t kMaxConferenceType = 3;

// The common section's members of the configuration document and their keys in the section.
struct CommonInt {
    const char* restKey;
    const char* sectionKey;
    int32_t ApiCommonSettings::*field;
};
struct CommonBool {
    const char* restKey;
    bool ApiCommonSettings::*field;
};
const CommonInt kCommonInts[] = {
    {"call_end_type", "callCancelType", &ApiCommonSettings::callCancelType},
    {"conference_type", "conferenceType", &ApiCommonSettings::conferenceType},
    {"log_buffer_size", "logBufSize", &ApiCommonSettings::logBufSize},
    {"accelerometer_sensitivity", "accelerometerSensitivity",
     &ApiCommonSettings::accelerometerSensitivity},
    {"display_typed_number_time", "enteredNumberTimeoutSecs",
     &ApiCommonSettings::enteredNumberTimeoutSecs},
    {"backlight_keypad_time", "backlightPeriodSecs", &ApiCommonSettings::backlightPeriodSecs},
    {"backlight_day_brightness", "backlightDayBrightness",
     &ApiCommonSettings::backlightDayBrightness},
    {"backlight_night_brightness", "backlightNightBrightness",
     &ApiCommonSettings::backlightNightBrightness},
    {"backlight_increase_brightness", "backlightIncreaseBrightness",
     &ApiCommonSettings::backlightIncreaseBrightness},
};
const CommonBool kCommonBools[] = {
    {"onvif_enabled", &ApiCommonSettings::onvifEnabled},
    {"keep_analog_calling", &ApiCommonSettings::keepAnalogCalling},
    {"ignore_early_media", &ApiCommonSettings::ignoreEarlyMedia},
    {"light_sensor_mode_enabled", &ApiCommonSettings::lightSensorModeEnable},
    {"use_different_call_picture", &ApiCommonSettings::useDifferentCallPicture},
    {"gate_mode", &ApiCommonSettings::useGateMode},
};

// The document's name of a member the common section refused (its own name otherwise).
std::string CommonRestKey(const std::string& sectionKey) {
    for (const CommonInt& member : kCommonInts) {
        if (sectionKey == member.sectionKey) {
            return member.restKey;
        }
    }
    return sectionKey;
}

std::string NameOf(int32_t code, const CodeNameTable& table) {
    auto found = table.find(code);
    return found == table.end() ? std::string() : found->second;
}

// The member as a block: present and a JSON object.
bool GetBlock(const RequestParams& document, const char* name, RequestParams& block) {
    return document.GetParams(name, block) && !block.Has("");
}

struct StepTexts {
    const char* refusal;
    const char* failure;
};

}  // namespace

int32_t ApplySipAccountBlock(const RequestParams& block, ApiSipAccount& account) {
    std::string login;
    std::string password;
    std::vector<std::string> servers;
    if (!block.GetString("login", login) || !block.GetString("password", password) ||
        !RequestParams::FromMember(block, "servers").GetStringList("", servers)) {
        return kRefused;
    }
    // A refused block leaves the account as it was.
    ApiSipAccount scratch = account;
    if (!scratch.ApplyKeyValue("Login", login) || !scratch.ApplyKeyValue("Password", password)) {
        return kRefused;
    }
    scratch.serverPort = 5060;
    if (!servers.empty()) {
        const std::string& first = servers.front();
        const size_t colon = first.find(':');
        if (first.empty() || !scratch.ApplyKeyValue("SipServer", first.substr(0, colon)) ||
            (colon != std::string::npos &&
             !scratch.ApplyKeyValue("SipServerPort", first.substr(colon + 1)))) {
            return kRefused;
        }
    }
    account = scratch;
    return kOk;
}

HttpResponse ApiController::ExportConfiguration(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    AuditRequest(request);
    HttpResponse response = StartReply(500);
    const ApiCommonSettings common = settingsCache_->GetCommonSettings();
    const ApiSipSettings sip = settingsCache_->GetSipSettings();
    const ApiDisplaySettings display = settingsCache_->GetDisplaySettings();
    const ApiFtpUpdateSettings ftpUpdate = settingsCache_->GetFtpUpdateSettings();
    const ApiFtpBackupSettings ftpBackup = settingsCache_->GetFtpBackupSettings();
    const ApiSyslogSettings syslog = settingsCache_->GetSyslogSettings();
    const ApiPhotoEventsSettings photo = settingsCache_->GetPhotoEventsSettings();
    const ApiWiegandReaderSettings wiegand = settingsCache_->GetWiegandReaderSettings();
    const ApiNfcReaderSettings nfc = settingsCache_->GetNfcReaderSettings();
    const ApiFaceDetectionSettings face = settingsCache_->GetFaceDetectionSettings();
    const ApiSystemAudioSettings systemAudio = settingsCache_->GetAudioSystemSettings();
    const ApiAudioAppSettings appAudio = settingsCache_->GetAudioAppSettings();
    const ApiNotifyAudioSettings notifyAudio = settingsCache_->GetAudioNotifySettings();
    const ApiVideoSettings video = settingsCache_->GetVideoSettings();
    const ApiWebrtcSettings webrtc = settingsCache_->GetWebrtcSettings();
    const ApiIncomingSettings incoming = settingsCache_->GetIncomingSettings();
    const ApiTimeSettings time = settingsCache_->GetTimeSettings();
    const ApiOsdSettings osd = settingsCache_->GetOsdSettings();
    const ApiUkdSettings ukd = settingsCache_->GetUkdSettings();
    const ApiRtspAudioSettings rtspAudio = settingsCache_->GetAudioRtspSettings();
    const ApiPortsSettings ports = settingsCache_->GetPortsSettings();
    ApiMotionDetectionSettings motion = settingsCache_->GetMotionDetectionSettings();
    const ApiBleSettings ble = settingsCache_->GetBleSettings();

    // The buttons' targets are special aliases of the directory.
    SpecialAliasInfo sos;
    SpecialAliasInfo concierge;
    SpecialAliasInfo external;
    if (!common.sosNumber.empty() || !common.conciergeNumber.empty() ||
        !common.outsideButtonNumber.empty()) {
        const std::vector<ApiAlias>& aliases = aliasesClient_->LoadAllAliases();
        // A button's alias may lie beyond where the walk stopped.
        if (!aliasesClient_->WalkWasWhole()) {
            return FailReply(response, 500, API_ERROR_INTERNAL);
        }
        if (!common.sosNumber.empty()) {
            sos = FindSpecialAlias(aliases, common.sosNumber);
        }
        if (!common.conciergeNumber.empty()) {
            concierge = FindSpecialAlias(aliases, common.conciergeNumber);
        }
        if (!common.outsideButtonNumber.empty()) {
            external = FindSpecialAlias(aliases, common.outsideButtonNumber);
        }
    }

    JsonStringBuilder document;
    JsonStringBuilder accounts;
    for (int i = 0; i < 2; ++i) {
        const ApiSipAccount& account = sip.accounts[i];
        JsonStringBuilder servers(true);
        if (!account.server.empty()) {
            servers.AddStringItems({account.server + ":" + std::to_string(account.serverPort)});
        }
        JsonStringBuilder one;
        one.AddString("login", account.login)
            .AddString("password", ShownSecret(account.password))
            .AddObject("servers", servers);
        accounts.AddObject(i == 0 ? "account1" : "account2", one);
    }
    document.AddObject("sip", accounts);

    JsonStringBuilder syslogBlock;
    syslogBlock.AddString("address", syslog.server)
        .AddString("protocol", syslog.protocol)
        .AddInt("level", syslog.level);
    document.AddObject("syslog", syslogBlock);

    JsonStringBuilder update;
    update.AddString("address", ftpUpdate.address)
        .AddString("user", ftpUpdate.user)
        .AddString("password", ShownSecret(ftpUpdate.password))
        .AddString("dir", ftpUpdate.dir)
        .AddString("filename", ftpUpdate.file);
    document.AddObject("ftp_update", update);

    JsonStringBuilder backup;
    backup.AddString("address", ftpBackup.address)
        .AddString("user", ftpBackup.user)
        .AddString("password", ShownSecret(ftpBackup.password))
        .AddString("dir", ftpBackup.dir)
        .AddInt("recurrence_mode", ftpBackup.recurrenceMode)
        .AddBool("mon", ftpBackup.mon)
        .AddBool("tue", ftpBackup.tue)
        .AddBool("wed", ftpBackup.wed)
        .AddBool("thu", ftpBackup.thu)
        .AddBool("fri", ftpBackup.fri)
        .AddBool("sat", ftpBackup.sat)
        .AddBool("sun", ftpBackup.sun)
        .AddInt("hours", ftpBackup.hours)
        .AddInt("minutes", ftpBackup.minutes)
        .AddInt("day_of_month", ftpBackup.dayOfMonth);
    document.AddObject("ftp_backup", backup);

    JsonStringBuilder image;
    JsonStringBuilder events(true);
    events.AddIntItemsFrom(photo.events);
    image.AddString("address", photo.address)
        .AddString("user", photo.user)
        .AddString("password", ShownSecret(photo.password))
        .AddString("dir", photo.dir)
        .AddObject("events", events);
    document.AddObject("ftp_image", image);

    JsonStringBuilder dtmf;
    dtmf.AddInt("code_length", common.dtmfCodeLen)
        .AddString("code1", common.dtmfCode1)
        .AddString("code2", common.dtmfCode2)
        .AddString("code3", common.dtmfCode3)
        .AddString("out_code", common.dtmfOutCode)
        .AddBool("internal_dtmf_enabled", common.internalDtmfEnabled)
        .AddString("out_mode", NameOf(common.dtmfOutMode, DtmfModeTable()));
    document.AddObject("dtmf", dtmf);

    document.AddInt("log_buffer_size", common.logBufSize)
        .AddInt("accelerometer_sensitivity", common.accelerometerSensitivity)
        .AddBool("onvif_enabled", common.onvifEnabled)
        .AddBool("keep_analog_calling", common.keepAnalogCalling)
        .AddBool("ignore_early_media", common.ignoreEarlyMedia)
        .AddInt("display_typed_number_time", common.enteredNumberTimeoutSecs)
        .AddInt("backlight_keypad_time", common.backlightPeriodSecs)
        .AddBool("light_sensor_mode_enabled", common.lightSensorModeEnable)
        .AddInt("backlight_day_brightness", common.backlightDayBrightness)
        .AddInt("backlight_night_brightness", common.backlightNightBrightness)
        .AddInt("backlight_increase_brightness", common.backlightIncreaseBrightness)
        .AddInt("call_end_type", common.callCancelType)
        .AddInt("conference_type", common.conferenceType)
        .AddBool("use_different_call_picture", common.useDifferentCallPicture)
        .AddBool("gate_mode", common.useGateMode);

    JsonStringBuilder relays;
    JsonStringBuilder relayList(true);
    relayList.AddIntItemsFrom(MaskToNumberList(common.outputsSet));
    relays.AddObject("relays", relayList);
    document.AddObject("disable_notifications", relays);

    document.AddRawValue("time", time.ToRestJson());

    // A button's line settings the directory did not answer leave the document short: 500.
    JsonStringBuilder sosBlock;
    if (!aliasesClient_->SosButtonToRestJson(sosBlock, sos.sipNumber, sos.analogNumber,
                                             sos.callType, common)) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    document.AddObject("sos_button", sosBlock);
    JsonStringBuilder conciergeBlock;
    if (!aliasesClient_->ConciergeButtonToRestJson(conciergeBlock, concierge.sipNumber,
                                                   concierge.analogNumber, concierge.callType,
                                                   common)) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    document.AddObject("concierge_button", conciergeBlock);
    JsonStringBuilder externalBlock;
    if (!aliasesClient_->ExternalButtonToRestJson(
            externalBlock, external.sipNumber, external.analogNumber, external.callType, common)) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    document.AddObject("external_button", externalBlock);

    JsonStringBuilder call;
    call.AddInt("dial_out_time", common.ringingDurationMaxSecs)
        .AddInt("max_call_time", common.callDurationMaxSecs);
    document.AddObject("call", call);

    JsonStringBuilder incomingBlock;
    incomingBlock.AddBool("enable_proxy_to_analog", incoming.proxyToUkd)
        .AddString("own_number", incoming.ownNumber);
    document.AddObject("incoming_call", incomingBlock);

    JsonStringBuilder nfcBlock;
    nfcBlock.AddInt("period_reading_ms", nfc.periodReadingMs)
        .AddBool("disable_sl3", nfc.disablesl3)
        .AddBool("use_card_uid_length", nfc.useUidLength)
        .AddInt("code_length", nfc.codeLength)
        .AddBool("reverse_data_order", nfc.reverseDataOrder)
        .AddBool("find_direct_and_reverse_orders", nfc.findReverseCode);
    document.AddObject("nfc_reader", nfcBlock);

    JsonStringBuilder wiegandBlock;
    wiegandBlock.AddInt("type", wiegand.typeWiegand)
        .AddBool("mute_notifications", wiegand.muteNotifications)
        .AddBool("reverse_data_order", wiegand.reverseDataOrder)
        .AddBool("enableSupply", wiegand.enableSupply)
        .AddInt("led_mode", wiegand.ledMode);
    document.AddObject("wiegand", wiegandBlock);

    document.AddRawValue("face_detection", face.ToRestJson());

    JsonStringBuilder audio;
    audio.AddRawValue("system", systemAudio.ToRestJson())
        .AddRawValue("sip", appAudio.SipToRestJson())
        .AddRawValue("analog", appAudio.AnalogToRestJson())
        .AddRawValue("webrtc", appAudio.WebrtcToRestJson())
        .AddInt("notify_speaker_volume", notifyAudio.volume)
        .AddBool("enable_end_conversation_sound", notifyAudio.enableEndConversationSound)
        .AddRawValue("rtsp", rtspAudio.ToRestJson());
    document.AddObject("audio", audio);

    document.AddRawValue("video", video.ToRestJson())
        .AddRawValue("osd", osd.ToRestJson())
        .AddRawValue("analog", ukd.ToRestJson(false));

    JsonStringBuilder webrtcBlock;
    webrtcBlock.AddString("stun_address", webrtc.stunAddress)
        .AddString("stun_username", webrtc.stunUsername)
        .AddString("stun_password", ShownSecret(webrtc.stunPassword));
    document.AddObject("webrtc", webrtcBlock);

    document.AddRawValue("ports", ports.ToRestJson())
        .AddRawValue("display", display.ToRestJson())
        .AddRawValue("motion_detection", motion.ToRestJson())
        .AddRawValue("ble", ble.ToRestJson());

    response.status = 200;
    response.SetBody(document.Finish());
    return response;
}

HttpResponse ApiController::PatchConfigurationHandler(HttpRequest& request) {
    HttpResponse response = StartReply(400);
    RequestParams document;
    if (!ParseBody(request.body, document)) {
        return FailReply(response, 400, API_ERROR_WRONG_JSON_FORMAT);
    }
    std::string error;
    response.status = ImportConfiguration(document, UserOf(request), error);
    if (!error.empty()) {
        response.SetBody(MakeErrorJsonWithDetail(
            response.status >= kFailed ? API_ERROR_INTERNAL : API_ERROR_WRONG_SETTINGS_FORMAT,
            error));
    }
    return response;
}

int32_t ApiController::ImportConfiguration(const RequestParams& document, const std::string& user,
                                           std::string& error) {
    // A refused block ends the import: the refusal text for 400 with the key refused when the
    // block named one, the failure text otherwise.
    ClearRefusedField();
    auto finish = [&error](int32_t status, const StepTexts& texts) {
        error = status == kRefused ? texts.refusal : texts.failure;
        if (status == kRefused && !RefusedField().empty()) {
            error += ", " + RefusedField();
        }
        return status;
    };
    // A section the intercom did not take ends the import with its verdict's status.
    auto taken = [&error](const SettingsVerdict& verdict, const StepTexts& texts, int32_t& status) {
        if (verdict.Ok()) {
            return true;
        }
        status = VerdictStatus(verdict, kOk);
        error = status == kRefused ? std::string(texts.refusal) + ", " + VerdictKey(verdict)
                                   : texts.failure;
        return false;
    };
    int32_t verdictStatus = kOk;
    RequestParams block;

    // SIP accounts
    if (GetBlock(document, "sip", block)) {
        RequestParams first;
        RequestParams second;
        const bool hasFirst = GetBlock(block, "account1", first);
        const bool hasSecond = GetBlock(block, "account2", second);
        if (!hasFirst && !hasSecond) {
            error = "can't receive sip account";
            return kRefused;
        }
        const SectionTurns::Hold turn = settingsCache_->TakeSections({TOPIC_SETTINGS_SIP_SET});
        ApiSipSettings copy = settingsCache_->GetSipSettings();
        const int32_t one = hasFirst ? ApplySipAccountBlock(first, copy.accounts[0]) : kRefused;
        const int32_t two = hasSecond ? ApplySipAccountBlock(second, copy.accounts[1]) : kRefused;
        if (one != kOk && two != kOk) {
            error = "wrong sip parameters";
            return kRefused;
        }
        if (!copy.IsValid()) {
            error = "some error in sip block";
            return kFailed;
        }
        if (!taken(settingsCache_->SetSipSettings(copy, false, user),
                   {"wrong sip parameters", "some error in sip block"}, verdictStatus)) {
            return verdictStatus;
        }
    }

    auto blockStep = [&](const char* name, BlockFunction& apply, const StepTexts& texts,
                         int32_t& status) {
        if (!GetBlock(document, name, block)) {
            return true;
        }
        status = apply(block, user);
        if (status == kOk) {
            return true;
        }
        finish(status, texts);
        return false;
    };
    auto buttonStep = [&](const char* name, BlockReplyFunction& apply, const StepTexts& texts,
                          int32_t& status) {
        if (!GetBlock(document, name, block)) {
            return true;
        }
        status = apply(block, user).status;
        if (status == kOk) {
            return true;
        }
        finish(status, texts);
        return false;
    };
    int32_t status = kOk;

    RequestParams update;
    if (GetBlock(document, "ftp_update", update)) {
        status = applyFtpUpdateBlock_(update, user);
        if (status != kOk) {
            return finish(status, {"wrong ftp update settings", "some error in ftp update block"});
        }
    }
    RequestParams backup;
    if (GetBlock(document, "ftp_backup", backup)) {
        status = applyFtpBackupBlock_(backup, user);
        if (status != kOk) {
            return finish(status, {"wrong ftp backup settings", "some error in ftp backup block"});
        }
    }
    RequestParams image;
    if (GetBlock(document, "ftp_image", image)) {
        status = applyFtpImageBlock_(image, user);
        if (status != kOk) {
            return finish(status, {"wrong ftp image settings", "some error in ftp image block"});
        }
    }

    if (!blockStep("dtmf", applyDtmfBlock_, {"wrong dtmf settings", "some error in dtmf block"},
                   status) ||
        !buttonStep("sos_button", applySosButtonBlock_,
                    {"wrong sos button settings", "some error in sos button block"}, status) ||
        !blockStep(
            "disable_notifications", applyRelaysBlock_,
            {"wrong disable notifications settings", "some error in disable notifications block"},
            status) ||
        !buttonStep("external_button", applyExternalButtonBlock_,
                    {"wrong external button settings", "some error in external button block"},
                    status) ||
        !buttonStep("concierge_button", applyConciergeButtonBlock_,
                    {"wrong concierge button settings", "some error in concierge button block"},
                    status) ||
        !blockStep("call", applyCallBlock_,
                   {"wrong call settings", "some error in call settings block"}, status) ||
        !blockStep("incoming_call", applyIncomingCallBlock_,
                   {"wrong incoming call settings", "some error in incoming call settings block"},
                   status)) {
        return status;
    }

    if (GetBlock(document, "display", block)) {
        status = applyDisplayBlock_(block, user);
        if (status == kTextTooWide) {
            error = "text goes beyond the display";
            return kRefused;
        }
        if (status == kTimeoutRefused) {
            error = "timeout for cyclic message or ticker out of range";
            return kRefused;
        }
        if (status != kOk) {
            return finish(status,
                          {"wrong display settings", "some error in display settings block"});
        }
    }

    // Sections read whole from the block into a new record.
    if (GetBlock(document, "video", block)) {
        ApiVideoSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            error = "wrong video settings";
            return kRefused;
        }
        if (!taken(settingsCache_->SetVideoSettings(record, user),
                   {"wrong video settings", "some error in video settings block"}, verdictStatus)) {
            return verdictStatus;
        }
    }
    if (GetBlock(document, "motion_detection", block)) {
        ApiMotionDetectionSettings record;
        std::string detail;
        if (!record.FromRestJson(block.ToJson(), detail)) {
            error = "wrong motion detection settings";
            return kRefused;
        }
        if (!taken(settingsCache_->SetMotionDetectionSettings(record, user),
                   {"wrong motion detection settings",
                    "some error in motion detection settings block"},
                   verdictStatus)) {
            return verdictStatus;
        }
    }
    if (!blockStep("ble", applyBleBlock_,
                   {"wrong ble settings", "some error in ble settings block"}, status)) {
        return status;
    }

    // A refused OSD, analog line or time block does not stop the import, but it is reported.
    std::string deferred;
    if (GetBlock(document, "osd", block)) {
        ApiOsdSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            deferred = "wrong osd settings";
        } else if (!taken(settingsCache_->SetOsdSettings(record, user),
                          {"wrong osd settings", "some error in osd settings block"},
                          verdictStatus)) {
            return verdictStatus;
        }
    }
    if (GetBlock(document, "analog", block)) {
        ApiUkdSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            deferred = "wrong analog settings";
        } else if (!taken(settingsCache_->SetUkdSettings(record, user),
                          {"wrong analog settings", "some error in analog settings block"},
                          verdictStatus)) {
            return verdictStatus;
        }
    }
    if (GetBlock(document, "time", block)) {
        ApiTimeSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            deferred = "wrong time settings";
        } else if (!taken(settingsCache_->SetDateTime(record, user),
                          {"wrong time settings", "some error in time settings block"},
                          verdictStatus)) {
            return verdictStatus;
        }
    }

    if (!blockStep("nfc_reader", applyNfcReaderBlock_,
                   {"wrong nfc reader settings", "some error in nfc reader settings block"},
                   status) ||
        !blockStep("wiegand", applyWiegandBlock_,
                   {"wrong wiegand settings", "some error in wiegand settings block"}, status) ||
        !blockStep("face_detection", applyFaceDetectionBlock_,
                   {"wrong face detection settings", "some error in face detection block"},
                   status)) {
        return status;
    }
    if (GetBlock(document, "audio", block)) {
        status = applyAudioBlock_(block, user);
        if (status == kEchoLineRefused) {
            error = "wrong param line in 'echo_param_line'";
            return kRefused;
        }
        if (status != kOk) {
            return finish(status, {"wrong audio settings", "some error in audio block"});
        }
    }
    RequestParams webrtc;
    if (GetBlock(document, "webrtc", webrtc)) {
        status = applyWebrtcBlock_(webrtc, user);
        if (status != kOk) {
            return finish(status, {"wrong webrtc settings", "some error in webrtc block"});
        }
    }
    if (!blockStep("ports", applyPortsBlock_,
                   {"wrong ports settings", "some error in ports settings block"}, status)) {
        return status;
    }

    // The common options are members of the document itself; the section's turn ends with them.
    {
        const SectionTurns::Hold turn = settingsCache_->TakeSections({TOPIC_SETTINGS_COMMON_SET});
        ApiCommonSettings common = settingsCache_->GetCommonSettings();
        bool read = false;
        // A member of the wrong type is refused, never skipped.
        for (const CommonInt& member : kCommonInts) {
            if (document.Has(member.restKey)) {
                if (!document.GetInt(member.restKey, common.*member.field)) {
                    error = std::string("wrong '") + member.restKey + "'";
                    return kRefused;
                }
                read = true;
            }
        }
        for (const CommonBool& member : kCommonBools) {
            if (document.Has(member.restKey)) {
                if (!document.GetBool(member.restKey, common.*member.field)) {
                    error = std::string("wrong '") + member.restKey + "'";
                    return kRefused;
                }
                read = true;
            }
        }
        if (document.Has("call_end_type") &&
            static_cast<uint32_t>(common.callCancelType) > kMaxCallEndType) {
            error = "wrong call end type";
            return kRefused;
        }
        if (read && static_cast<uint32_t>(common.conferenceType) > kMaxConferenceType) {
            error = "wrong conference type";
            return kRefused;
        }
        if (read) {
            // A section that never arrived holds no values to send as the panel's.
            if (!common.IsValid()) {
                error = "some error in common settings block";
                return kFailed;
            }
            // The setter checks the intercom's own rules before sending: a refusal names the
            // document's key.
            const SettingsVerdict verdict = settingsCache_->SetCommonSettings(common, user);
            if (verdict.kind == SettingsVerdict::kRefused) {
                error = std::string("wrong '") + CommonRestKey(verdict.field) + "'";
                return kRefused;
            }
            if (!taken(verdict, {"wrong common settings", "some error in common settings block"},
                       verdictStatus)) {
                return verdictStatus;
            }
        }
    }

    if (!blockStep("syslog", applySyslogBlock_,
                   {"wrong syslog settings", "some error in syslog block"}, status)) {
        return status;
    }
    if (!deferred.empty()) {
        error = deferred;
        return kRefused;
    }
    return kOk;
}

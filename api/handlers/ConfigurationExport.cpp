// The configuration document written from the settings cache: most REST-managed settings as one
// JSON object, the buttons' targets looked up in the directory. Secrets are shown as every route
// shows them.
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

// A code missing from the table gives an empty name, so a setting outside the known codes leaves
// its key in the document with "" and does not fail the export. The lookup goes through find
// because the table is const and must not gain entries.
std::string NameOf(int32_t code, const CodeNameTable& table) {
    auto found = table.find(code);
    return found == table.end() ? std::string() : found->second;
}

// The directory's aliases the buttons call: special aliases, found by the buttons' numbers.
struct ButtonTargets {
    // A target keeps its default value in two cases: the button names no alias, or the directory
    // holds none under that name. AddButtons passes it on the same way in both, so a missing alias
    // is not an error here.
    SpecialAliasInfo sos;
    SpecialAliasInfo concierge;
    SpecialAliasInfo external;
};

// False when a button's alias may lie beyond where the walk of the directory stopped.
bool FindButtonTargets(AliasesClient& aliases, const ApiCommonSettings& common,
                       ButtonTargets* targets) {
    // With no button naming an alias there is nothing to look up. The directory is then not loaded
    // at all, and a walk that stops early cannot fail this step.
    if (common.sosNumber.empty() && common.conciergeNumber.empty() &&
        common.outsideButtonNumber.empty()) {
        return true;
    }
    // One load serves all three buttons. WalkWasWhole is asked straight after it, before the list
    // is trusted, because it tells how that walk ended.
    const std::vector<ApiAlias>& all = aliases.LoadAllAliases();
    if (!aliases.WalkWasWhole()) {
        // In a list cut short, an alias not reached looks the same as one that does not exist. The
        // answer is therefore false even if the buttons' aliases happen to be among those loaded.
        return false;
    }
    // The number held in the common section is the alias's key, not a number to dial.
    // ApplyButtonBlock stores "SOS" there when it switches that button on and an empty text when
    // it switches it off, so "SOS" finds the alias with key "SOS" and an empty text skips the
    // search.
    if (!common.sosNumber.empty()) {
        targets->sos = FindSpecialAlias(all, common.sosNumber);
    }
    if (!common.conciergeNumber.empty()) {
        targets->concierge = FindSpecialAlias(all, common.conciergeNumber);
    }
    if (!common.outsideButtonNumber.empty()) {
        targets->external = FindSpecialAlias(all, common.outsideButtonNumber);
    }
    // True means that the directory was read whole or not needed, not that each target was found.
    return true;
}

// Both accounts are written whether or not they are set up, so a reader can count on "account1"
// and "account2" being there. Index 0 is "account1" and index 1 is "account2"; the fixed bound of
// 2 belongs with these two names.
void AddSipAccounts(JsonStringBuilder& document, const ApiSipSettings& sip) {
    JsonStringBuilder accounts;
    for (int i = 0; i < 2; ++i) {
        const ApiSipAccount& account = sip.accounts[i];
        JsonStringBuilder servers(true);
        // The list holds at most one entry, host and port joined: a server "pbx" with port 5060
        // gives "pbx:5060". Without this check an account with no server would be written as
        // ":5060" instead of an empty list.
        if (!account.server.empty()) {
            servers.AddStringItems({account.server + ":" + std::to_string(account.serverPort)});
        }
        JsonStringBuilder one;
        // The login is written as held, while the password goes through ShownSecret first. A
        // password field added to the document needs the same step.
        one.AddString("login", account.login)
            .AddString("password", ShownSecret(account.password))
            .AddObject("servers", servers);
        accounts.AddObject(i == 0 ? "account1" : "account2", one);
    }
    document.AddObject("sip", accounts);
}

void AddSyslog(JsonStringBuilder& document, const ApiSyslogSettings& syslog) {
    JsonStringBuilder syslogBlock;
    syslogBlock.AddString("address", syslog.server)
        .AddString("protocol", syslog.protocol)
        .AddInt("level", syslog.level);
    document.AddObject("syslog", syslogBlock);
}

// The three blocks come from separate settings, each with its own address, user and password; none
// falls back on another. A block with an empty address is still written.
void AddFtpServers(JsonStringBuilder& document, const ApiFtpUpdateSettings& ftpUpdate,
                   const ApiFtpBackupSettings& ftpBackup, const ApiPhotoEventsSettings& photo) {
    JsonStringBuilder update;
    update.AddString("address", ftpUpdate.address)
        .AddString("user", ftpUpdate.user)
        .AddString("password", ShownSecret(ftpUpdate.password))
        .AddString("dir", ftpUpdate.dir)
        .AddString("filename", ftpUpdate.file);
    document.AddObject("ftp_update", update);

    JsonStringBuilder backup;
    // The weekday flags and the day of the month are written together whatever the recurrence mode
    // is. It is left to the reader to pick the ones that apply to the mode.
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
    // A builder made with true collects bare items without keys, which is what a list needs; the
    // others here take key and value pairs.
    JsonStringBuilder events(true);
    events.AddIntItemsFrom(photo.events);
    image.AddString("address", photo.address)
        .AddString("user", photo.user)
        .AddString("password", ShownSecret(photo.password))
        .AddString("dir", photo.dir)
        .AddObject("events", events);
    document.AddObject("ftp_image", image);
}

// The DTMF block, the common options (members of the document itself) and the relays whose
// notifications are off.
void AddCommonOptions(JsonStringBuilder& document, const ApiCommonSettings& common) {
    // The output mode is held as a code but written by name. A code that DtmfModeTable does not
    // list comes out as an empty "out_mode".
    JsonStringBuilder dtmf;
    dtmf.AddInt("code_length", common.dtmfCodeLen)
        .AddString("code1", common.dtmfCode1)
        .AddString("code2", common.dtmfCode2)
        .AddString("code3", common.dtmfCode3)
        .AddString("out_code", common.dtmfOutCode)
        .AddBool("internal_dtmf_enabled", common.internalDtmfEnabled)
        .AddString("out_mode", NameOf(common.dtmfOutMode, DtmfModeTable()));
    document.AddObject("dtmf", dtmf);

    // These keys sit directly in the document, next to blocks such as "sip" and "dtmf", so a new
    // option here must not reuse the name of a block. The call end and conference types stay plain
    // numbers, unlike the DTMF output mode.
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
    // The relays are held as a mask but listed in the document as numbers.
    relayList.AddIntItemsFrom(MaskToNumberList(common.outputsSet));
    relays.AddObject("relays", relayList);
    document.AddObject("disable_notifications", relays);
}

// A button's line settings the directory did not answer leave the document short: false.
bool AddButtons(JsonStringBuilder& document, AliasesClient& aliases, const ButtonTargets& targets,
                const ApiCommonSettings& common) {
    // The buttons are written in turn and the first failure ends the work. The blocks added before
    // it stay in the document, so after false the caller has to discard the document.
    JsonStringBuilder sosBlock;
    // The block is filled first and added only on success, so a half-filled one never reaches the
    // document.
    if (!aliases.SosButtonToRestJson(sosBlock, targets.sos.sipNumber, targets.sos.analogNumber,
                                     targets.sos.callType, common)) {
        return false;
    }
    document.AddObject("sos_button", sosBlock);
    JsonStringBuilder conciergeBlock;
    if (!aliases.ConciergeButtonToRestJson(conciergeBlock, targets.concierge.sipNumber,
                                           targets.concierge.analogNumber,
                                           targets.concierge.callType, common)) {
        return false;
    }
    document.AddObject("concierge_button", conciergeBlock);
    JsonStringBuilder externalBlock;
    if (!aliases.ExternalButtonToRestJson(externalBlock, targets.external.sipNumber,
                                          targets.external.analogNumber, targets.external.callType,
                                          common)) {
        return false;
    }
    document.AddObject("external_button", externalBlock);
    return true;
}

// The two time limits come from the common section and are in seconds, though their keys do not
// name the unit. The incoming call block has settings of its own.
void AddCalls(JsonStringBuilder& document, const ApiCommonSettings& common,
              const ApiIncomingSettings& incoming) {
    JsonStringBuilder call;
    call.AddInt("dial_out_time", common.ringingDurationMaxSecs)
        .AddInt("max_call_time", common.callDurationMaxSecs);
    document.AddObject("call", call);

    JsonStringBuilder incomingBlock;
    incomingBlock.AddBool("enable_proxy_to_analog", incoming.proxyToUkd)
        .AddString("own_number", incoming.ownNumber);
    document.AddObject("incoming_call", incomingBlock);
}

void AddCardReaders(JsonStringBuilder& document, const ApiNfcReaderSettings& nfc,
                    const ApiWiegandReaderSettings& wiegand) {
    JsonStringBuilder nfcBlock;
    nfcBlock.AddInt("period_reading_ms", nfc.periodReadingMs)
        .AddBool("disable_sl3", nfc.disablesl3)
        .AddBool("use_card_uid_length", nfc.useUidLength)
        .AddInt("code_length", nfc.codeLength)
        .AddBool("reverse_data_order", nfc.reverseDataOrder)
        .AddBool("find_direct_and_reverse_orders", nfc.findReverseCode);
    document.AddObject("nfc_reader", nfcBlock);

    JsonStringBuilder wiegandBlock;
    // "enableSupply" is spelled differently from the keys around it. Keys are matched by their
    // exact text, so changing the spelling would change the document's format.
    wiegandBlock.AddInt("type", wiegand.typeWiegand)
        .AddBool("mute_notifications", wiegand.muteNotifications)
        .AddBool("reverse_data_order", wiegand.reverseDataOrder)
        .AddBool("enableSupply", wiegand.enableSupply)
        .AddInt("led_mode", wiegand.ledMode);
    document.AddObject("wiegand", wiegandBlock);
}

void AddAudio(JsonStringBuilder& document, const ApiSystemAudioSettings& systemAudio,
              const ApiAudioAppSettings& appAudio, const ApiNotifyAudioSettings& notifyAudio,
              const ApiRtspAudioSettings& rtspAudio) {
    // AddRawValue takes text that is already JSON, so each converter must return a complete value.
    // The application audio settings supply three of the blocks, while the notification volume and
    // the end sound are plain members beside them.
    JsonStringBuilder audio;
    audio.AddRawValue("system", systemAudio.ToRestJson())
        .AddRawValue("sip", appAudio.SipToRestJson())
        .AddRawValue("analog", appAudio.AnalogToRestJson())
        .AddRawValue("webrtc", appAudio.WebrtcToRestJson())
        .AddInt("notify_speaker_volume", notifyAudio.volume)
        .AddBool("enable_end_conversation_sound", notifyAudio.enableEndConversationSound)
        .AddRawValue("rtsp", rtspAudio.ToRestJson());
    document.AddObject("audio", audio);
}

// This block holds the STUN access only; the sound settings for WebRTC are under "audio".
void AddWebrtc(JsonStringBuilder& document, const ApiWebrtcSettings& webrtc) {
    JsonStringBuilder webrtcBlock;
    webrtcBlock.AddString("stun_address", webrtc.stunAddress)
        .AddString("stun_username", webrtc.stunUsername)
        .AddString("stun_password", ShownSecret(webrtc.stunPassword));
    document.AddObject("webrtc", webrtcBlock);
}

}  // namespace

HttpResponse ApiController::ExportConfiguration(HttpRequest& request) {
    // The turn is held until the return because the directory is used twice: to find the targets
    // and again for the buttons' line settings. ApplyButtonBlock takes the same turn while it
    // removes an alias and adds it again, a gap in which the export would find no target.
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    AuditRequest(request);
    // The reply starts as a failure and becomes 200 only once the document is complete.
    HttpResponse response = StartReply(500);
    // The common settings are read once into a local copy. The numbers used to find the targets
    // and the button settings written later thus come from the same state, even if the cache
    // changes meanwhile.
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

    ButtonTargets targets;
    // A partial walk fails the whole export. Going on would write a button whose alias was merely
    // not reached as if it had none.
    if (!FindButtonTargets(*aliasesClient_, common, &targets)) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }

    JsonStringBuilder document;
    AddSipAccounts(document, sip);
    AddSyslog(document, syslog);
    AddFtpServers(document, ftpUpdate, ftpBackup, photo);
    AddCommonOptions(document, common);
    document.AddRawValue("time", time.ToRestJson());
    // The unfinished document is dropped here; its text never becomes the body of the error reply.
    if (!AddButtons(document, *aliasesClient_, targets, common)) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    AddCalls(document, common, incoming);
    AddCardReaders(document, nfc, wiegand);
    document.AddRawValue("face_detection", face.ToRestJson());
    AddAudio(document, systemAudio, appAudio, notifyAudio, rtspAudio);
    // This "analog" comes from the UKD settings and is not the "analog" inside "audio", which
    // holds the application's sound settings.
    document.AddRawValue("video", video.ToRestJson())
        .AddRawValue("osd", osd.ToRestJson())
        .AddRawValue("analog", ukd.ToRestJson(false));
    AddWebrtc(document, webrtc);
    document.AddRawValue("ports", ports.ToRestJson())
        .AddRawValue("display", display.ToRestJson())
        .AddRawValue("motion_detection", motion.ToRestJson())
        .AddRawValue("ble", ble.ToRestJson());

    // Each failure has returned by now. Finish comes after the last block has been added, and its
    // text becomes the body.
    response.status = 200;
    response.SetBody(document.Finish());
    return response;
}

/*
 * Applies a configuration document to the panel section by section and condenses the result into
 * one status and one error text. Run chains the steps with &&, so a step that returns false keeps
 * the later ones from starting. A block is looked up by Reach, handed to a route's block function
 * or a settings setter, and its outcome judged by Stop or Taken, which finish in End. The steps
 * share reached_ (blocks found so far), status_ and error_ (written by End) and reported_ (a
 * refusal that lets the import go on). Blocks already taken are not rolled back, so the error text
 * lists them.
 */
#include "api/handlers/ConfigurationImport.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "api/handlers/BlockStatus.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/StaticTables.h"

namespace {

using namespace block_status;

// Inclusive limit for call_end_type: 11 passes, 12 is refused.
constexpr uint32_t kMaxCallEndType = 11;
// The intercom's common model takes conference types 0 to 3 only.
constexpr uint32_t kMaxConferenceType = 3;

// The common section's members of the configuration document and their keys in the section.
struct CommonInt {
    // Looked up at the top level of the document, and quoted in the error texts.
    const char* restKey;
    // The name a setter's verdict uses for the field; CommonRestKey maps it back.
    const char* sectionKey;
    int32_t ApiCommonSettings::*field;
};
struct CommonBool {
    const char* restKey;
    bool ApiCommonSettings::*field;
};
// CommonOptions walks this table to detect, read and name the integer options, so a new row is
// enough to have one read. A limit on its value needs a check of its own there, as call_end_type
// and conference_type have.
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
    // A refusal of callCancelType is thus reported as call_end_type, the key the client wrote.
    for (const CommonInt& member : kCommonInts) {
        if (sectionKey == member.sectionKey) {
            return member.restKey;
        }
    }
    return sectionKey;
}

// The member as a block: present and a JSON object.
bool GetBlock(const RequestParams& document, const char* name, RequestParams& block) {
    // A value that is not an object sits under the empty key, which is also how the servers list
    // is read below. Such a member is treated as absent, not as wrong.
    return document.GetParams(name, block) && !block.Has("");
}

}  // namespace

// Checks the types of all three members first, then applies the values one by one to a scratch
// account, since ApplyKeyValue can still refuse any of them. Only the first entry of servers is
// used.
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
    // 5060, the standard SIP port, stands unless the server entry names another, so the port of
    // the previous server is not carried over to a new one.
    scratch.serverPort = 5060;
    if (!servers.empty()) {
        const std::string& first = servers.front();
        // "host:5070" splits at index 4 into server "host" and port "5070". Without a colon, find
        // returns npos: substr(0, npos) takes the whole entry and the port step is skipped. An
        // empty first entry is refused.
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

// The controller, document and user are kept by reference and must outlive the import. One object
// serves one Run, because reached_ and reported_ are not cleared between runs.
ConfigurationImport::ConfigurationImport(ApiController& controller, const RequestParams& document,
                                         const std::string& user)
    : controller_(controller),
      settings_(controller.Settings()),
      document_(document),
      user_(user),
      status_(kOk) {}

// On full success error and applied are left untouched. The handler passes them in empty and sets
// no body while error stays empty.
int32_t ConfigurationImport::Run(std::string& error, std::string& applied) {
    ApiController& c = controller_;
    // Evaluated left to right, so the order written here is the order of application. A step whose
    // block is absent returns true: a document holding only syslog passes through the whole chain
    // and applies that one block.
    const bool whole = SipAccounts() && FtpServers() && CallBlocks() && Display() &&
                       VideoSections() &&
                       Block("ble", c.applyBleBlock_,
                             {"wrong ble settings", "some error in ble settings block"}) &&
                       ReportedSections() && CardReaders() && Audio() &&
                       Block("webrtc", c.applyWebrtcBlock_,
                             {"wrong webrtc settings", "some error in webrtc block"}) &&
                       Block("ports", c.applyPortsBlock_,
                             {"wrong ports settings", "some error in ports settings block"}) &&
                       CommonOptions() &&
                       Block("syslog", c.applySyslogBlock_,
                             {"wrong syslog settings", "some error in syslog block"});
    if (!whole) {
        // The block that ended the import is the last one reached.
        if (!reached_.empty()) {
            // With sip taken and ftp_update refused, reached_ holds both names; dropping the last
            // leaves only sip for the note.
            reached_.pop_back();
        }
        // The note is returned alone as well as inside error, because the handler builds its own
        // bodies for 504 and 507 and appends it there.
        applied = AppliedNote();
        error = error_ + applied;
        return status_;
    }
    // The chain ran to its end, yet the answer is still a refusal. No name is dropped here, as
    // ReportedSections has already removed the refused ones.
    if (!reported_.empty()) {
        applied = AppliedNote();
        error = reported_ + applied;
        return kRefused;
    }
    return kOk;
}

// The name is noted before the outcome is known. Run removes it for a step that ends the import; a
// step that goes on after a refusal must remove it itself.
bool ConfigurationImport::Reach(const char* name, RequestParams& block) {
    if (!GetBlock(document_, name, block)) {
        return false;
    }
    reached_.emplace_back(name);
    return true;
}

std::string ConfigurationImport::AppliedNote() const {
    if (reached_.empty()) {
        return "";
    }
    std::string note = "; applied:";
    for (size_t i = 0; i < reached_.size(); ++i) {
        // Blocks sip and dtmf give "; applied: sip, dtmf".
        note += (i == 0 ? " " : ", ") + reached_[i];
    }
    return note;
}

bool ConfigurationImport::SipAccounts() {
    RequestParams block;
    if (!Reach("sip", block)) {
        return true;
    }
    RequestParams first;
    RequestParams second;
    const bool hasFirst = GetBlock(block, "account1", first);
    const bool hasSecond = GetBlock(block, "account2", second);
    // An absent sip block is skipped, but one that is present with neither account as an object is
    // refused.
    if (!hasFirst && !hasSecond) {
        return End(kRefused, "can't receive sip account");
    }
    // Taken before the section is read and held until the function returns, so no other holder of
    // the turn can change the section between the read and the write of the whole copy.
    const SectionTurns::Hold turn = settings_.TakeSections({Section::kSip});
    ApiSipSettings copy = settings_.GetSipSettings();
    // A missing account counts as refused, so one accepted account is enough to go on. The other
    // keeps its current values, because ApplySipAccountBlock writes nothing on a refusal.
    const int32_t one = hasFirst ? ApplySipAccountBlock(first, copy.accounts[0]) : kRefused;
    const int32_t two = hasSecond ? ApplySipAccountBlock(second, copy.accounts[1]) : kRefused;
    if (one != kOk && two != kOk) {
        return End(kRefused, "wrong sip parameters");
    }
    // Checked on the merged copy, so the cached part counts as well as the new account.
    if (!copy.IsValid()) {
        return End(kFailed, "some error in sip block");
    }
    return Taken(settings_.SetSipSettings(copy, false, user_),
                 {"wrong sip parameters", "some error in sip block"});
}

// The three blocks are applied separately: when ftp_backup fails, ftp_update stays applied and
// ftp_image is not tried.
bool ConfigurationImport::FtpServers() {
    ApiController& c = controller_;
    return Block("ftp_update", c.applyFtpUpdateBlock_,
                 {"wrong ftp update settings", "some error in ftp update block"}) &&
           Block("ftp_backup", c.applyFtpBackupBlock_,
                 {"wrong ftp backup settings", "some error in ftp backup block"}) &&
           Block("ftp_image", c.applyFtpImageBlock_,
                 {"wrong ftp image settings", "some error in ftp image block"});
}

// The buttons go through ButtonBlock because their functions return a BlockReply, where the others
// return a BlockOutcome.
bool ConfigurationImport::CallBlocks() {
    ApiController& c = controller_;
    return Block("dtmf", c.applyDtmfBlock_, {"wrong dtmf settings", "some error in dtmf block"}) &&
           ButtonBlock("sos_button", c.applySosButtonBlock_,
                       {"wrong sos button settings", "some error in sos button block"}) &&
           Block("disable_notifications", c.applyRelaysBlock_,
                 {"wrong disable notifications settings",
                  "some error in disable notifications block"}) &&
           ButtonBlock("external_button", c.applyExternalButtonBlock_,
                       {"wrong external button settings", "some error in external button block"}) &&
           ButtonBlock(
               "concierge_button", c.applyConciergeButtonBlock_,
               {"wrong concierge button settings", "some error in concierge button block"}) &&
           Block("call", c.applyCallBlock_,
                 {"wrong call settings", "some error in call settings block"}) &&
           Block("incoming_call", c.applyIncomingCallBlock_,
                 {"wrong incoming call settings", "some error in incoming call settings block"});
}

bool ConfigurationImport::Display() {
    RequestParams block;
    if (!Reach("display", block)) {
        return true;
    }
    const BlockOutcome outcome = controller_.applyDisplayBlock_(block, user_);
    const int32_t status = outcome.status;
    // This status and the next belong to the display function alone. They become kRefused here,
    // each with its own text, while the other failures keep their status through Stop.
    if (status == kTextTooWide) {
        return End(kRefused, "text goes beyond the display");
    }
    if (status == kTimeoutRefused) {
        return End(kRefused, "timeout for cyclic message or ticker out of range");
    }
    if (status != kOk) {
        return Stop(outcome, {"wrong display settings", "some error in display settings block"});
    }
    return true;
}

// Each section is sent by its own setter, so video stays applied when motion_detection is refused
// after it.
bool ConfigurationImport::VideoSections() {
    // Sections read whole from the block into a new record.
    RequestParams block;
    if (Reach("video", block)) {
        ApiVideoSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            return End(kRefused, "wrong video settings");
        }
        if (!Taken(settings_.SetVideoSettings(record, user_),
                   {"wrong video settings", "some error in video settings block"})) {
            return false;
        }
    }
    if (Reach("motion_detection", block)) {
        ApiMotionDetectionSettings record;
        std::string detail;
        if (!record.FromRestJson(block.ToJson(), detail)) {
            return End(kRefused, "wrong motion detection settings");
        }
        if (!Taken(settings_.SetMotionDetectionSettings(record, user_),
                   {"wrong motion detection settings",
                    "some error in motion detection settings block"})) {
            return false;
        }
    }
    return true;
}

// Only a block that cannot be read is put off to the end. One that reads well but is not taken by
// its setter ends the import as in the other steps: an unreadable osd still lets time be set, a
// failed send of osd does not.
bool ConfigurationImport::ReportedSections() {
    RequestParams block;
    if (Reach("osd", block)) {
        ApiOsdSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            reported_ = "wrong osd settings";
            // Run drops no name for a reported refusal, so without this the note would list osd as
            // applied.
            reached_.pop_back();
        } else if (!Taken(settings_.SetOsdSettings(record, user_),
                          {"wrong osd settings", "some error in osd settings block"})) {
            return false;
        }
    }
    if (Reach("analog", block)) {
        ApiUkdSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            reported_ = "wrong analog settings";
            reached_.pop_back();
        } else if (!Taken(settings_.SetUkdSettings(record, user_),
                          {"wrong analog settings", "some error in analog settings block"})) {
            return false;
        }
    }
    if (Reach("time", block)) {
        ApiTimeSettings record;
        if (!record.FromRestJson(block.ToJson())) {
            reported_ = "wrong time settings";
            reached_.pop_back();
        } else if (!Taken(settings_.SetDateTime(record, user_),
                          {"wrong time settings", "some error in time settings block"})) {
            return false;
        }
    }
    return true;
}

bool ConfigurationImport::CardReaders() {
    ApiController& c = controller_;
    return Block("nfc_reader", c.applyNfcReaderBlock_,
                 {"wrong nfc reader settings", "some error in nfc reader settings block"}) &&
           Block("wiegand", c.applyWiegandBlock_,
                 {"wrong wiegand settings", "some error in wiegand settings block"}) &&
           Block("face_detection", c.applyFaceDetectionBlock_,
                 {"wrong face detection settings", "some error in face detection block"});
}

bool ConfigurationImport::Audio() {
    RequestParams block;
    if (!Reach("audio", block)) {
        return true;
    }
    const BlockOutcome outcome = controller_.applyAudioBlock_(block, user_);
    // The audio function's own status is turned into kRefused, with a text that names the key.
    if (outcome.status == kEchoLineRefused) {
        return End(kRefused, "wrong param line in 'echo_param_line'");
    }
    if (outcome.status != kOk) {
        return Stop(outcome, {"wrong audio settings", "some error in audio block"});
    }
    return true;
}

bool ConfigurationImport::CommonOptions() {
    // The section's turn is held until the options are sent.
    const SectionTurns::Hold turn = settings_.TakeSections({Section::kCommon});
    // The whole section is read, changed and sent back, so options the document leaves out keep
    // their cached values.
    ApiCommonSettings common = settings_.GetCommonSettings();
    bool read = false;
    auto named = [this](const char* key) { return document_.Has(key); };
    // Noted before any value is read, since a wrong option ends the import and Run then drops the
    // last name. Without this entry Run would drop a block that was really applied.
    if (std::any_of(std::begin(kCommonInts), std::end(kCommonInts),
                    [&](const CommonInt& m) { return named(m.restKey); }) ||
        std::any_of(std::begin(kCommonBools), std::end(kCommonBools),
                    [&](const CommonBool& m) { return named(m.restKey); })) {
        reached_.emplace_back("common options");
    }
    // A member of the wrong type is refused, never skipped.
    for (const CommonInt& member : kCommonInts) {
        if (document_.Has(member.restKey)) {
            // member.field is resolved first and then selects the field inside common. Values go
            // into the local copy, so an option refused halfway sends nothing.
            if (!document_.GetInt(member.restKey, common.*member.field)) {
                return End(kRefused, std::string("wrong '") + member.restKey + "'");
            }
            read = true;
        }
    }
    for (const CommonBool& member : kCommonBools) {
        if (document_.Has(member.restKey)) {
            if (!document_.GetBool(member.restKey, common.*member.field)) {
                return End(kRefused, std::string("wrong '") + member.restKey + "'");
            }
            read = true;
        }
    }
    // The cast makes negatives fail as well: -1 becomes 4294967295, far above 11. The cached value
    // is not checked when the document leaves this key out.
    if (document_.Has("call_end_type") &&
        static_cast<uint32_t>(common.callCancelType) > kMaxCallEndType) {
        return End(kRefused, "wrong call end type");
    }
    // Unlike the call end type, this is checked as soon as any common option was read, because the
    // whole section goes out with its conference type, cached or new.
    if (read && static_cast<uint32_t>(common.conferenceType) > kMaxConferenceType) {
        return End(kRefused, "wrong conference type");
    }
    // Returns before the validity check, so a document without common options passes even when the
    // section is not valid.
    if (!read) {
        return true;
    }
    // A section that never arrived holds no values to send as the panel's.
    if (!common.IsValid()) {
        return End(kFailed, "some error in common settings block");
    }
    // The setter checks the intercom's own rules before sending: a refusal names the document's
    // key.
    const SettingsVerdict verdict = settings_.SetCommonSettings(common, user_);
    if (verdict.kind == SettingsVerdict::kRefused) {
        return End(kRefused, std::string("wrong '") + CommonRestKey(verdict.field) + "'");
    }
    return Taken(verdict, {"wrong common settings", "some error in common settings block"});
}

// An absent block counts as success, which keeps the && chains going. The block function's status
// becomes the import's status through Stop.
bool ConfigurationImport::Block(const char* name, ApiController::BlockFunction& apply,
                                const StepTexts& texts) {
    RequestParams block;
    if (!Reach(name, block)) {
        return true;
    }
    const BlockOutcome outcome = apply(block, user_);
    return outcome.status == kOk || Stop(outcome, texts);
}

// Only the status and the refused key of the reply are used. They are repacked as a BlockOutcome
// so that Stop words both kinds of block alike.
bool ConfigurationImport::ButtonBlock(const char* name, ApiController::BlockReplyFunction& apply,
                                      const StepTexts& texts) {
    RequestParams block;
    if (!Reach(name, block)) {
        return true;
    }
    const BlockReply outcome = apply(block, user_);
    return outcome.reply.status == kOk ||
           Stop(BlockOutcome(outcome.reply.status, outcome.refusedKey), texts);
}

bool ConfigurationImport::Stop(const BlockOutcome& outcome, const StepTexts& texts) {
    std::string text = outcome.status == kRefused ? texts.refusal : texts.failure;
    // A refused block names the key it refused when it named one.
    if (outcome.status == kRefused && !outcome.refusedKey.empty()) {
        text += ", " + outcome.refusedKey;
    }
    // The status is passed on unchanged, since the handler chooses the body by it, 504 and 507
    // included.
    return End(outcome.status, text);
}

bool ConfigurationImport::Taken(const SettingsVerdict& verdict, const StepTexts& texts) {
    if (verdict.Ok()) {
        return true;
    }
    const int32_t status = VerdictOutcome(verdict).status;
    // This text must stay exactly as NotAppliedDetail gives it: for a 507 the handler compares the
    // error with NotAppliedDetail(true) plus the note to tell this case from a block that was not
    // stored.
    if (verdict.kind == SettingsVerdict::kNotApplied ||
        verdict.kind == SettingsVerdict::kNotAppliedFull) {
        return End(status, NotAppliedDetail(verdict.kind == SettingsVerdict::kNotAppliedFull));
    }
    return End(status, status == kRefused ? std::string(texts.refusal) + ", " + VerdictKey(verdict)
                                          : texts.failure);
}

// Always returns false, so a step can record the outcome and leave the chain in one statement. The
// applied note is added later by Run.
bool ConfigurationImport::End(int32_t status, std::string text) {
    status_ = status;
    error_ = std::move(text);
    return false;
}

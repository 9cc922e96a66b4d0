// The settings blocks: one section each, read from a block of the REST body or of an imported
// configuration, checked, and handed to the settings cache in the REST user's name. A refused
// block publishes nothing; the status is the whole answer.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/converters/ApiTimeSettings.h"
#include "api/converters/SecretText.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/BlockStatus.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/RestKeyNames.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "json/FieldRead.h"
#include "shared/settings/CommonSettingsModel.h"
#include "storage/MainSettingsRecord.h"

namespace {

using namespace block_status;

// Compared with size(), so this limit is in bytes, while the two limits below go through
// TextWithin and count characters. Forty two-byte letters make 80 bytes and exceed it, though they
// are only 40 characters.
constexpr size_t kMaxShortText = 64;
constexpr size_t kMaxTickerText = 100;
constexpr size_t kMaxLineText = 20;

// Both bounds are inclusive. The cast turns a negative value into a huge unsigned one, so -1
// becomes 4294967295 and fails the upper bound even when low is 0. That is why one helper serves
// the ranges that start at 0.
bool InRange(int32_t value, uint32_t low, uint32_t high) {
    return static_cast<uint32_t>(value) >= low && static_cast<uint32_t>(value) <= high;
}

// Required texts that go to an FTP server as they are: a line break would start a new command.
bool ReadFtpTexts(const RequestParams& block, RefusedKey& refused,
                  std::initializer_list<std::pair<const char*, std::string*>> keys) {
    // Stops at the first key refused, which `refused` then names. Texts read before it are already
    // in the caller's variables, so a caller must not use them after false.
    for (const auto& key : keys) {
        if (!refused.NeedText(block, key.first, *key.second) ||
            !refused.Check(HasNoControlCharacters(*key.second), key.first)) {
            return false;
        }
    }
    return true;
}

// Characters of a UTF-8 text; false when it is no valid UTF-8.
bool CountCharacters(const std::string& text, size_t& count) {
    // On false the count holds only the characters before the bad one, so it means something only
    // together with a true result.
    count = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        // The lead byte gives the length of the sequence and the first bits of the code. Bytes
        // 0x80 to 0xC1 fall through to the refusal: they are continuation bytes, or the two leads
        // that could only spell an ASCII character in two bytes. Two-byte sequences therefore need
        // no overlong check further down.
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below reads
        // its continuation bytes.
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits. For D0 96 the lead leaves 0x10, and (0x10 <<
            // 6) | 0x16 gives 0x416, one Cyrillic letter counted once.
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses what has the right shape but is no character: E0 80 80 decodes to 0 in three
        // bytes and is overlong, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
        // 0x110000, past the last code point.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
        ++count;
    }
    return true;
}

// Both bounds are inclusive and in characters, not bytes. Text that is not valid UTF-8 fails
// whatever the bounds, even with a low of 0.
bool TextWithin(const std::string& text, size_t low, size_t high) {
    size_t count = 0;
    return CountCharacters(text, count) && count >= low && count <= high;
}

}  // namespace

// Wraps a block method as a plain function of body and user. The result holds the bare `this`
// pointer, so it must not be called once the controller is gone.
ApiController::BlockFunction ApiController::BindBlock(
    BlockOutcome (ApiController::*block)(const RequestParams&, const ChangeBy&)) {
    return [this, block](const RequestParams& params, const ChangeBy& by) {
        return (this->*block)(params, by);
    };
}

// Builds one answer function and registers it in one of two ways, by the number of sections.
// `sections` must not be empty, because the single-section route takes its front(). `block` points
// to a member holding the function, so it is looked up at each request, not at registration.
void ApiController::BlockRoute(const std::string& path, std::vector<Section> sections,
                               BlockFunction ApiController::*block, bool emptyParseError) {
    blockRegistrations_.emplace_back(path, sections);
    // The block's answer: with `later`, its change answers when its verdict comes; without, every
    // change waits for its own.
    auto answer = [this, block, emptyParseError](const HttpRequest& request, LaterVerdict* later) {
        HttpResponse response = StartReply(500);
        RequestParams params;
        if (!ParseBody(request.body, params)) {
            // A number out of range is a refused value: named as the blocks name theirs.
            if (params.RefusedMember()) {
                return ParseFailReply(response, API_ERROR_WRONG_PARAMETERS, params);
            }
            response.status = 400;
            // Some routes answer unreadable JSON with a bare 400; emptyParseError picks that form
            // over the error object. A number out of range has already been answered above and
            // does not depend on the flag.
            if (!emptyParseError) {
                response.SetBody(MakeErrorJson(API_ERROR_WRONG_JSON_FORMAT));
            }
            return response;
        }
        const BlockOutcome outcome = (this->*block)(
            params, later != nullptr ? later->By(UserOf(request)) : ChangeBy(UserOf(request)));
        response.status = outcome.status;
        // While a verdict is pending, the block's status is not yet the answer, so the response is
        // handed on to be finished when the verdict comes. This has to come before the mapping
        // below, which expects a final status.
        if (later != nullptr && later->Waiting()) {
            return later->Answer(SettingsVerdict(),
                                 VerdictAnswer(response, kOk, API_ERROR_WRONG_PARAMETERS));
        }
        // Turns the outcome into what the client sees. A refusal with a key gets that key as the
        // detail, and one without a key goes out with no body. kTextTooWide and kTimeoutRefused
        // only tell the cases apart inside the server: both leave as 400, each with its own error
        // code.
        if (response.status == kRefused && !outcome.refusedKey.empty()) {
            response.SetBody(
                MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS, outcome.refusedKey));
        } else if (response.status == kTextTooWide) {
            response.status = 400;
            response.SetBody(MakeErrorJson(API_ERROR_TEXT_BEYOND_DISPLAY));
        } else if (response.status == kTimeoutRefused) {
            response.status = 400;
            response.SetBody(MakeErrorJson(API_ERROR_TIMEOUT_OUT_OF_RANGE));
        } else if (response.status == 424) {
            response.SetBody(MakeErrorJson(API_ERROR_SL3_NOT_INSTALLED));
        }
        return response;
    };
    // With several sections the block gets no LaterVerdict, so each change it makes waits for its
    // own verdict before the block goes on. With one section the request queues on that section
    // and may answer later.
    if (sections.size() > 1) {
        OrderedChangeRoute(path, sections,
                           [answer](HttpRequest& request) { return answer(request, nullptr); });
        return;
    }
    // In line behind the changes of its section without a thread of its own.
    Patch(path, [this, section = sections.front(), answer](HttpRequest& request) {
        return SectionChange::InTurn([answer](const HttpRequest& asked, LaterVerdict& later) {
                   return answer(asked, &later);
               })
            .Answer(*settingsCache_, section, request, StartReply(503));
    });
}

// For blocks that build the whole reply themselves: the reply is passed on untouched, without the
// status mapping of BlockRoute. Only a body that does not parse is answered here.
HttpDispatcher ApiController::BlockReplyRoute(BlockReplyFunction ApiController::*block) {
    return [this, block](HttpRequest& request) -> HttpResponse {
        HttpResponse response = StartReply(500);
        RequestParams params;
        if (!ParseBody(request.body, params)) {
            return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
        }
        return (this->*block)(params, UserOf(request)).reply;
    };
}

BlockOutcome ApiController::ApplySyslogBlock(const RequestParams& block, const ChangeBy& user) {
    // The section is held from the read of the cached level to the write at the end, so another
    // change cannot slip in between and be overwritten with the old level.
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kSyslog});
    int32_t level = settingsCache_->GetSyslogSettings().level;
    RefusedKey refused;
    std::string address;
    std::string protocol;
    // The level is optional and starts as the cached one; its range is checked only when the
    // client sent it. A cached level outside 0 to 7 thus does not block a change of address or
    // protocol. The address and protocol are required, and the protocol must match in lower case.
    if (!refused.ReadInt(block, "level", level) ||
        (block.Has("level") && !refused.Check(InRange(level, 0, 7), "level")) ||
        !refused.NeedText(block, "address", address) ||
        !refused.NeedText(block, "protocol", protocol) ||
        !refused.Check(protocol == "tcp" || protocol == "udp", "protocol")) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetSyslogSettings(address, protocol, level, user));
}

BlockOutcome ApiController::ApplyFtpImageBlock(const RequestParams& block, const ChangeBy& user) {
    // The server details and the event list belong to two sections but are written by one call, so
    // both are held together.
    const SectionTurns::Hold turn =
        settingsCache_->TakeSections({Section::kPhotoEventsFtp, Section::kPhotoEvents});
    std::string address;
    std::string dir;
    std::string ftpUser;
    std::string password;
    std::vector<int32_t> events;
    RefusedKey refused;
    if (!ReadFtpTexts(
            block, refused,
            {{"address", &address}, {"dir", &dir}, {"user", &ftpUser}, {"password", &password}}) ||
        !refused.Check(block.GetIntList("events", events) && ValidatePhotoEventCodes(events),
                       "events")) {
        return RefuseKey(refused);
    }
    // Works out the password to store from the one sent and the one in the cache. The section must
    // still be held here, or the stored password could change between this read and the write.
    password = KeptSecret(password, settingsCache_->GetPhotoEventsSettings().password);
    return VerdictOutcome(
        settingsCache_->SetPhotoEventsSettings(address, ftpUser, password, dir, events, user));
}

BlockOutcome ApiController::ApplyFtpUpdateBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kUpdatesFtp});
    std::string address;
    std::string dir;
    std::string file;
    std::string ftpUser;
    std::string password;
    RefusedKey refused;
    if (!ReadFtpTexts(block, refused,
                      {{"address", &address},
                       {"dir", &dir},
                       {"filename", &file},
                       {"user", &ftpUser},
                       {"password", &password}})) {
        return RefuseKey(refused);
    }
    password = KeptSecret(password, settingsCache_->GetFtpUpdateSettings().password);
    return VerdictOutcome(
        settingsCache_->SetFtpUpdateSettings(address, ftpUser, password, dir, file, user));
}

// Fills a fresh record, so the block has to carry the whole schedule. The stored password is the
// one value read from the cache.
BlockOutcome ApiController::ApplyFtpBackupBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kBackup});
    ApiFtpBackupSettings s;
    RefusedKey refused;
    const std::pair<const char*, bool*> days[] = {{"mon", &s.mon}, {"tue", &s.tue}, {"wed", &s.wed},
                                                  {"thu", &s.thu}, {"fri", &s.fri}, {"sat", &s.sat},
                                                  {"sun", &s.sun}};
    if (!ReadFtpTexts(block, refused,
                      {{"address", &s.address},
                       {"user", &s.user},
                       {"password", &s.password},
                       {"dir", &s.dir}}) ||
        !refused.NeedInt(block, "recurrence_mode", s.recurrenceMode) ||
        !refused.Check(InRange(s.recurrenceMode, 0, 2), "recurrence_mode")) {
        return RefuseKey(refused);
    }
    // All seven day flags are required whatever recurrence_mode says; the first one missing is
    // named.
    for (const auto& [key, day] : days) {
        if (!refused.NeedBool(block, key, *day)) {
            return RefuseKey(refused);
        }
    }
    // A day_of_month of -1 is let through by its own test, since InRange would refuse it as a huge
    // unsigned number. The accepted values are therefore -1 and 1 to 31; 0 is refused.
    if (!refused.NeedInt(block, "hours", s.hours) ||
        !refused.Check(InRange(s.hours, 0, 23), "hours") ||
        !refused.NeedInt(block, "minutes", s.minutes) ||
        !refused.Check(InRange(s.minutes, 0, 59), "minutes") ||
        !refused.NeedInt(block, "day_of_month", s.dayOfMonth) ||
        !refused.Check(s.dayOfMonth == -1 || InRange(s.dayOfMonth, 1, 31), "day_of_month")) {
        return RefuseKey(refused);
    }
    s.password = KeptSecret(s.password, settingsCache_->GetFtpBackupSettings().password);
    return VerdictOutcome(settingsCache_->SetFtpBackupSettings(s, user));
}

BlockOutcome ApiController::ApplyDtmfBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kCommon});
    // Members the client leaves out keep their cached values, so the checks below run on the
    // merged settings, not only on what was sent.
    ApiCommonSettings copy = settingsCache_->GetCommonSettings();
    RefusedKey refused;
    std::string outMode;
    if (!refused.ReadInt(block, "code_length", copy.dtmfCodeLen) ||
        !refused.ReadText(block, "code1", copy.dtmfCode1) ||
        !refused.ReadText(block, "code2", copy.dtmfCode2) ||
        !refused.ReadText(block, "code3", copy.dtmfCode3) ||
        !refused.ReadText(block, "out_mode", outMode) ||
        !refused.ReadText(block, "out_code", copy.dtmfOutCode) ||
        !refused.ReadBool(block, "internal_dtmf_enabled", copy.internalDtmfEnabled)) {
        return RefuseKey(refused);
    }
    // Looked up only when sent: otherwise outMode is still empty, and the result of that lookup
    // would replace the cached mode.
    if (block.Has("out_mode")) {
        copy.dtmfOutMode = FindCodeByName(outMode, DtmfModeTable());
    }
    // The model below checks this structure, not the copy. A copy that cannot be converted is
    // answered as a failure and not as a refused key, since no single member can be named.
    CommonBlock structure{};
    if (!copy.ToStruct(structure)) {
        return kFailed;
    }
    if (!refused.Check(IsValidDtmfCode(copy.dtmfCode1), "code1") ||
        !refused.Check(IsValidDtmfCode(copy.dtmfCode2), "code2") ||
        !refused.Check(IsValidDtmfCode(copy.dtmfCode3), "code3") ||
        !refused.Check(IsValidDtmfOutCode(copy.dtmfOutCode), "out_code")) {
        return RefuseKey(refused);
    }
    // The intercom's own rules name its member: the client is told the key it sent.
    CommonSettingsModel model(&structure);
    FieldRead read;
    // Validates the whole common record, of which the DTMF members are a part. The refused field
    // is translated to its REST key before it is reported.
    if (!model.Validate(read)) {
        refused.Refuse(RestKeyOf(TOPIC_SETTINGS_COMMON_SET, read.Field()));
        return RefuseKey(refused);
    }
    // Passes on just the DTMF values; the other common settings in the copy were needed only for
    // the validation above.
    return VerdictOutcome(settingsCache_->SetDtmfSettings(
        copy.dtmfCodeLen, copy.dtmfOutMode, copy.dtmfCode1, copy.dtmfCode2, copy.dtmfCode3,
        copy.dtmfOutCode, copy.internalDtmfEnabled, user));
}

// Both times are required and nothing is read from the cache, so no section is held. Each must be
// 1 to 1800, both ends allowed; 0 is refused.
BlockOutcome ApiController::ApplyCallBlock(const RequestParams& block, const ChangeBy& user) {
    int32_t dialOut = 0;
    int32_t maxCall = 0;
    RefusedKey refused;
    if (!refused.NeedInt(block, "dial_out_time", dialOut) ||
        !refused.Check(InRange(dialOut, 1, 1800), "dial_out_time") ||
        !refused.NeedInt(block, "max_call_time", maxCall) ||
        !refused.Check(InRange(maxCall, 1, 1800), "max_call_time")) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetCallDurations(dialOut, maxCall, user));
}

// The record is built entirely from two required members, so there is no cached value to merge and
// no turn to hold.
BlockOutcome ApiController::ApplyIncomingCallBlock(const RequestParams& block,
                                                   const ChangeBy& user) {
    ApiIncomingSettings settings;
    RefusedKey refused;
    if (!refused.NeedBool(block, "enable_proxy_to_analog", settings.proxyToUkd) ||
        !refused.NeedText(block, "own_number", settings.ownNumber) ||
        !refused.Check(settings.ownNumber.size() <= kMaxShortText, "own_number")) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetIncomingSettings(settings, user));
}

BlockOutcome ApiController::ApplyDisplayBlock(const RequestParams& block, const ChangeBy& user) {
    // Held throughout because timeouts that are not sent, and a password sent back masked, keep
    // their cached values. The order of the checks below decides which error a block with several
    // mistakes gets.
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kDisplay});
    ApiDisplaySettings copy = settingsCache_->GetDisplaySettings();
    std::string lang;
    std::string password;
    // A member missing or of another type is the client's to mend.
    if (!block.GetInt("welcome_display", copy.welcomeDisplay)) {
        return RefuseKey("welcome_display");
    }
    if (!block.GetString("lang", lang)) {
        return RefuseKey("lang");
    }
    if (!block.GetString("admin_password", password)) {
        return RefuseKey("admin_password");
    }
    if (block.Has("changeLineTimeout")) {
        float seconds = 0;
        if (!block.GetFloat("changeLineTimeout", seconds)) {
            return RefuseKey("changeLineTimeout");
        }
        // Rounds the seconds to the nearest tenth, then converts to milliseconds: 2.56 becomes
        // 25.6, then 26.1 after adding a half, floor gives 26, and the result is 2600.
        const double ms = std::floor(static_cast<double>(seconds) * 10 + 0.5) / 10 * 1000;
        // Out of any sensible range: the timeout check refuses it.
        copy.changeLineTimeout = ms >= 0 && ms <= 1e9 ? static_cast<int32_t>(ms) : -1;
    }
    // Taken as a whole number and stored as sent, unlike the line timeout above, which arrives in
    // seconds and is stored in milliseconds.
    if (block.Has("changeSymbolTimeout") &&
        !block.GetInt("changeSymbolTimeout", copy.changeSymbolTimeout)) {
        return RefuseKey("changeSymbolTimeout");
    }
    // Checks the merged copy, so cached timeouts are judged too, even when the block sends
    // neither. It has a status of its own because the client gets a separate error code for it.
    if (!copy.ValidateTimeouts()) {
        return kTimeoutRefused;
    }
    // The mode read above decides which texts are required: three lines, or one message. The texts
    // of the other kind are not read and stay as cached.
    if (copy.HasLines()) {
        const std::pair<const char*, std::string*> lines[] = {
            {"text1", &copy.text1}, {"text2", &copy.text2}, {"text3", &copy.text3}};
        for (const auto& [key, text] : lines) {
            if (!block.GetString(key, *text) || !TextWithin(*text, 0, kMaxLineText)) {
                return RefuseKey(key);
            }
        }
        // A single line may be empty, but not all three; the refusal then names the first.
        if (copy.text1.empty() && copy.text2.empty() && copy.text3.empty()) {
            return RefuseKey("text1");
        }
    } else {
        // Only the ticker needs at least one character. In the other modes without lines the text
        // may be empty, but the member must still be there.
        const size_t least = copy.welcomeDisplay == ApiDisplaySettings::kModeTicker ? 1 : 0;
        if (!block.GetString("text", copy.displayMessage) ||
            !TextWithin(copy.displayMessage, least, kMaxTickerText)) {
            return RefuseKey("text");
        }
    }
    if (lang != "ru" && lang != "en") {
        return RefuseKey("lang");
    }
    // A password in its masked form is what the client was shown, so the cached one stays.
    // Anything else replaces it and must be digits only, except that an empty text is exempt from
    // the digits rule.
    if (!IsShownSecret(password)) {
        if (!password.empty() && !IsDigitString(password)) {
            return RefuseKey("admin_password");
        }
        copy.adminPassword = password;
    }
    // Separate from the count of 20 characters above: lines within that count can still be too
    // wide for the display, which the client learns through its own error code.
    if (copy.HasLines() && !copy.ValidateTexts()) {
        return kTextTooWide;
    }
    // Only "ru" and "en" get past the check above, so 0 here means "en".
    copy.language = lang == "ru" ? 1 : 0;
    return VerdictOutcome(settingsCache_->SetDisplaySettings(copy, user));
}

BlockOutcome ApiController::ApplyNtpBlock(const RequestParams& block, const ChangeBy& user) {
    std::string address;
    RefusedKey refused;
    // The address reaches the NTP daemon's command line.
    if (!refused.NeedText(block, "address", address) ||
        !refused.Check(ApiTimeSettings::IsValidNtpPool(address), "address")) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetTimeSettings(address, user));
}

BlockOutcome ApiController::ApplyWiegandBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kWiegandReader});
    ApiWiegandReaderSettings copy = settingsCache_->GetWiegandReaderSettings();
    RefusedKey refused;
    // The type and mute_notifications must be sent; the other three keep their cached values when
    // left out. Validate then checks the merged record and names the refused key itself.
    if (!refused.NeedInt(block, "type", copy.typeWiegand) ||
        !refused.NeedBool(block, "mute_notifications", copy.muteNotifications) ||
        !refused.ReadBool(block, "reverse_data_order", copy.reverseDataOrder) ||
        !refused.ReadBool(block, "enableSupply", copy.enableSupply) ||
        !refused.ReadInt(block, "led_mode", copy.ledMode)) {
        return RefuseKey(refused);
    }
    if (!copy.Validate(refused)) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetWiegandReaderSettings(copy, user));
}

BlockOutcome ApiController::ApplyFaceDetectionBlock(const RequestParams& block,
                                                    const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kFaceDetection});
    // Starts from a blank record, not from the cached one: apart from the token, nothing is
    // carried over. The token has to be in place before FromRestJson runs, because that call
    // decides whether to keep it.
    ApiFaceDetectionSettings record;
    // A masked token sent back keeps the one set.
    record.token = settingsCache_->GetFaceDetectionSettings().token;
    RefusedKey refused;
    if (!record.FromRestJson(block.ToJson(), refused) || !record.Validate(refused)) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetFaceDetectionSettings(record, user));
}

BlockOutcome ApiController::ApplyWebrtcBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kWebrtc});
    ApiWebrtcSettings settings;
    const std::pair<const char*, std::string*> texts[] = {
        {"stun_address", &settings.stunAddress},
        {"stun_username", &settings.stunUsername},
        {"stun_password", &settings.stunPassword}};
    // All three texts must be present, and only their presence and type are checked here.
    for (const auto& [key, text] : texts) {
        if (!block.GetString(key, *text)) {
            return RefuseKey(key);
        }
    }
    settings.stunPassword =
        KeptSecret(settings.stunPassword, settingsCache_->GetWebrtcSettings().stunPassword);
    return VerdictOutcome(settingsCache_->SetWebrtcSettings(settings, user));
}

BlockOutcome ApiController::ApplyPortsBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kPorts});
    ApiPortsSettings copy = settingsCache_->GetPortsSettings();
    RefusedKey refused;
    // The block is merged before the test for a filled cache, so a malformed member is named to
    // the client even while the cached ports have not arrived. Validate comes last because it
    // needs the full set.
    if (!copy.FromRestJson(block, refused)) {
        return RefuseKey(refused);
    }
    // The ports not sent come from the cache: nothing to check or send before it arrived.
    if (!copy.IsValid()) {
        return kFailed;
    }
    if (!copy.Validate(refused)) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetPortsSettings(copy, user));
}

BlockOutcome ApiController::ApplyBleBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kBle});
    ApiBleSettings copy = settingsCache_->GetBleSettings();
    // The REST key triggered_rssi carries a distance, while the cached value is a signal strength.
    // It is converted before the merge; otherwise a block without that key would have its cached
    // signal strength checked as a distance.
    copy.triggeredRssi = BleDistanceFromRssi(copy.triggeredRssi);
    RefusedKey refused;
    if (!copy.FromRestJson(block, refused) ||
        !refused.Check(IsBleDistanceValid(copy), "triggered_rssi")) {
        return RefuseKey(refused);
    }
    return VerdictOutcome(settingsCache_->SetBleSettings(copy, user));
}

// The list is checked before it becomes a bit mask, and the mask is the complete new set: a relay
// missing from the list is not kept from the earlier one.
BlockOutcome ApiController::ApplyRelaysBlock(const RequestParams& block, const ChangeBy& user) {
    std::vector<int32_t> relays;
    if (!block.GetIntList("relays", relays) || !CheckOutputsList(relays)) {
        return RefuseKey("relays");
    }
    return VerdictOutcome(
        settingsCache_->SetOutputsSet(static_cast<int32_t>(NumberListToMask(relays)), user));
}

BlockOutcome ApiController::ApplyAudioBlock(const RequestParams& block, const ChangeBy& user) {
    // One block can touch all four sections, so they are taken together before the first read and
    // held until the last change has its verdict.
    const SectionTurns::Hold turn = settingsCache_->TakeSections(
        {Section::kNotifyAudio, Section::kAudioApp, Section::kSystemAudio, Section::kRtspAudio});
    ApiNotifyAudioSettings notify = settingsCache_->GetAudioNotifySettings();
    RequestParams sip;
    RequestParams analog;
    RequestParams system;
    RequestParams webrtc;
    RequestParams rtsp;
    const bool hasSip = block.GetParams("sip", sip);
    const bool hasAnalog = block.GetParams("analog", analog);
    const bool hasSystem = block.GetParams("system", system);
    const bool hasWebrtc = block.GetParams("webrtc", webrtc);
    const bool hasRtsp = block.GetParams("rtsp", rtsp);
    const bool hasVolume = block.Has("notify_speaker_volume");
    RefusedKey refused;
    if (!refused.ReadInt(block, "notify_speaker_volume", notify.volume) ||
        !refused.ReadBool(block, "enable_end_conversation_sound",
                          notify.enableEndConversationSound)) {
        return RefuseKey(refused);
    }
    // With none of the five objects and no volume there is nothing to apply. No single key is at
    // fault, so the refusal names none.
    if (!hasSip && !hasAnalog && !hasSystem && !hasWebrtc && !hasRtsp && !hasVolume) {
        return kRefused;
    }
    // These two copies are shared by the steps below. The SIP, analog and WebRTC parts all write
    // into the same app copy, and each rebuilds appPayload from it, so the last payload carries
    // the changes of all of them.
    ApiAudioAppSettings app = settingsCache_->GetAudioAppSettings();
    ApiSystemAudioSettings systemCopy = settingsCache_->GetAudioSystemSettings();
    std::string systemPayload;
    std::string appPayload;

    // A path object: its own keys, or a whole system block merged with the other path's level.
    auto applyPath = [&](const RequestParams& path, bool isSip) -> int32_t {
        const std::string text = path.ToJson();
        ApiSystemAudioSettings parsed;
        SystemAudioBlock structure{};
        HttpResponse scratch = StartReply(500);
        ParseSystemAudioBlock(parsed, text, structure, scratch);
        if (scratch.status == 204) {
            if (isSip) {
                systemCopy.MergeSipMicLevel(structure, app);
            } else {
                systemCopy.MergeAnalogMicLevel(structure, app);
            }
            // With echoMode at -1 the SIP path builds no system payload, while the analog path
            // still builds one if there is none yet. The IsValid test further down then decides
            // whether it may be sent.
            if (systemCopy.echoMode != -1 || (!isSip && systemPayload.empty())) {
                systemPayload = MakeSystemAudioSettingsPayload(systemCopy, scratch);
            }
            // The status is tested again because building the system payload may have replaced the
            // 204 with an error.
            if (scratch.status == 204) {
                appPayload = MakeAudioAppSettingsPayload(app, scratch);
            }
        } else if (scratch.status == 100) {
            if (isSip ? ParseSipAudioBlock(app, text) : ParseAnalogAudioBlock(app, text)) {
                appPayload = MakeAudioAppSettingsPayload(app, scratch);
            } else {
                scratch.status = 400;
                scratch.SetBody(MakeErrorJson(API_ERROR_WRONG_PARAMETERS));
            }
        }
        if (scratch.status == 204) {
            return kOk;
        }
        // The status alone does not tell an echo line error from other refusals, so the error code
        // is read back out of the reply's JSON. If there is no such body, the plain status is
        // returned.
        RequestParams error;
        RequestParams detail;
        int32_t code = 0;
        if (error.Parse(scratch.BodyText()) && error.GetParams("error", detail) &&
            detail.GetInt("code", code) && code == API_ERROR_WRONG_ECHO_PARAM_LINE) {
            return kEchoLineRefused;
        }
        return scratch.status;
    };
    if (hasSip) {
        const int32_t status = applyPath(sip, true);
        if (status != kOk) {
            return status;
        }
    }
    if (hasAnalog) {
        const int32_t status = applyPath(analog, false);
        if (status != kOk) {
            return status;
        }
    }
    // Runs after both paths, so the payload rebuilt here includes what they merged into the app
    // copy.
    if (hasWebrtc) {
        if (!app.WebrtcFromRestJson(webrtc.ToJson(), refused)) {
            return RefuseKey(refused);
        }
        // The structure itself is not used afterwards; converting the copy only shows whether it
        // can be converted.
        AppAudioBlock structure{};
        if (!app.ToStruct(structure)) {
            return kFailed;
        }
        HttpResponse scratch = StartReply(500);
        appPayload = MakeAudioAppSettingsPayload(app, scratch);
        if (scratch.status != 204) {
            return kRefused;
        }
    }
    // What starts from a cached section waits for that section: before it arrived, nothing goes.
    if ((!appPayload.empty() && !app.IsValid()) ||
        (!systemPayload.empty() && !hasSystem && !systemCopy.IsValid()) ||
        (hasVolume && !notify.IsValid()) ||
        (hasRtsp && !settingsCache_->GetAudioRtspSettings().IsValid())) {
        return kFailed;
    }
    if (!appPayload.empty()) {
        BlockOutcome outcome =
            VerdictOutcome(settingsCache_->SetAudioAppSettings(appPayload, user));
        if (outcome.status != kOk) {
            return outcome;
        }
    }
    // The record comes from the sent object alone, and its payload takes the place of one the
    // paths may have built.
    if (hasSystem) {
        ApiSystemAudioSettings record;
        if (!record.FromRestJson(system.ToJson())) {
            return kRefused;
        }
        HttpResponse scratch = StartReply(500);
        systemPayload = MakeSystemAudioSettingsPayload(record, scratch);
        if (scratch.status != 204) {
            RequestParams error;
            RequestParams detail;
            int32_t code = 0;
            if (error.Parse(scratch.BodyText()) && error.GetParams("error", detail) &&
                detail.GetInt("code", code) && code == API_ERROR_WRONG_ECHO_PARAM_LINE) {
                return kEchoLineRefused;
            }
            return scratch.status;
        }
    }
    if (!systemPayload.empty()) {
        BlockOutcome outcome =
            VerdictOutcome(settingsCache_->SetAudioSettings(systemPayload, user));
        if (outcome.status != kOk) {
            return outcome;
        }
    }
    if (hasVolume) {
        if (!IsAudioLevelValid(notify.volume)) {
            return RefuseKey("notify_speaker_volume");
        }
        BlockOutcome outcome = VerdictOutcome(settingsCache_->SetAudioNotifySettings(notify, user));
        if (outcome.status != kOk) {
            return outcome;
        }
    }
    // Merges the object into the cached RTSP settings, whose arrival was checked above. The
    // parser's own error text stays in the scratch reply; the client gets only the status.
    if (hasRtsp) {
        ApiRtspAudioSettings copy = settingsCache_->GetAudioRtspSettings();
        HttpResponse scratch = StartReply(500);
        if (!copy.FromRestJson(rtsp.ToJson(), scratch)) {
            return kRefused;
        }
        BlockOutcome outcome = VerdictOutcome(settingsCache_->SetAudioRtspSettings(copy, user));
        if (outcome.status != kOk) {
            return outcome;
        }
    }
    // Reached only when every change sent above was accepted, since any other status has already
    // returned.
    return kOk;
}

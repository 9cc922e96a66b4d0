// The cloud requests that open a door, set the clock, set the SIP account and change the
// directory: aliases, keys, codes and the service call buttons.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/payloads/ScriptValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/SecretMask.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/cloud/AccessListModels.h"
#include "intercom/cloud/IotAliasesModel.h"
#include "intercom/cloud/IotCloudBridge.h"
#include "intercom/cloud/IotParamsModels.h"
#include "intercom/cloud/IotSipModels.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/periph/BoardStateLists.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/SipSettings.h"

namespace {

// Turns cloud call payloads into local changes and publishes the answers on iot/responses. A
// handler usually parses with ParseRequest, checks the values, passes the change to the door,
// clock, settings or alias service, and answers with SendResult or SendError under the request's
// id. Unlocking is split in two: UnlockRequest records the id and relay bit, and UnlockResponse
// reports success later, when a relay state report shows that bit changed. Keys and codes are
// first turned into caller aliases by BuildKeyRecords, so aliases, keys and codes go through one
// alias service, and their handlers hold the same list lock from parsing to reply.
constexpr char kResponses[] = "iot/responses";
constexpr char kSuccess[] = "success";
constexpr char kExists[] = "Already exists.";
constexpr char kNotStored[] = "Change not stored.";
// Used by both unlock and set_time, so the cloud can tell their failures apart only by the id and
// the message text.
constexpr int kUnlockCode = 10042;
constexpr int kSipCode = -32601;
constexpr int kDirectoryCode = -32600;
constexpr int kButtonCode = -32500;
// These two limits only fill in the log text of SetTimeRequest. The decision itself is made by
// DateTimeHelper::ValidateTimestamp, so a changed range there needs the same change here.
constexpr int kFirstTime = 1420113600;
constexpr int kLastTime = 2082801600;
// Room for 512 characters and the terminating zero.
constexpr size_t kSipLineSize = 513;
// The medianat value is needed twice, once as its own parameter and once as the prefix of
// stunserver. With user 100, url pbx, transport udp, password p, medianat stun, STUN user u, STUN
// password w and server s, the line reads
// <sip:100@pbx;transport=udp>;auth_pass=p;video_codecs=h264;medianat=stun;stunserver=stun:u:w@s.
constexpr char kSipLine[] =
    "<sip:%s@%s;transport=%s>;auth_pass=%s;video_codecs=h264;medianat=%s;stunserver=%s:%s:%s@%s";

// Characters that would end a value early or open another part of the account line.
bool HasLineBreaker(const char* value, const char* extra) {
    // The value must point to zero-terminated text, as it is read at once; empty text gives false.
    // The loop must stop before the terminator, because strchr also matches the zero byte that
    // ends the searched string and would report a hit for any value.
    for (const char* c = value; *c != '\0'; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test.
        // The cast lets UTF-8 text through.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F || strchr(" ;<>\"", *c) != nullptr ||
            strchr(extra, *c) != nullptr) {
            return true;
        }
    }
    return false;
}

// Each value is checked against the separators that matter at its own place in the line. User
// names, the STUN password and medianat may hold neither colon nor at sign. The url and the STUN
// server may hold a colon, so pbx:5060 passes with its port. The account password may hold both,
// since it stands alone after auth_pass=, but still no space, semicolon, angle bracket or quote.
bool SipValuesSafe(const IotSipAccountModel& sip) {
    return !HasLineBreaker(sip.user->value, ":@") && !HasLineBreaker(sip.medianat->value, ":@") &&
           !HasLineBreaker(sip.userStun->value, ":@") &&
           !HasLineBreaker(sip.passwordStun->value, ":@") && !HasLineBreaker(sip.url->value, "@") &&
           !HasLineBreaker(sip.transport->value, "@") &&
           !HasLineBreaker(sip.stunserver->value, "@") && !HasLineBreaker(sip.password->value, "");
}

// Gives empty text for a field without a value, so lookups and alias constructors here are not
// handed a null pointer.
const char* TextOf(const JsonVarCharField* field) {
    return field->value != nullptr ? field->value : "";
}

}  // namespace

// Starts an unlock and leaves the success reply to UnlockResponse; only a wrong index is answered
// here. There is one pending slot, so a newer request replaces the id and mask of the one before.
void IotCloudBridge::UnlockRequest(const char* payload, int length) {
    std::lock_guard<std::mutex> lock(unlockLock_);
    IotUnlockModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "unlock", &params, 0, &id)) {
        return;
    }
    // Kept as signed because UnlockResponse uses -1 to mark that no request is pending.
    unlockId_ = static_cast<int32_t>(id);
    const int index = params.relayIndex->value;
    if (index < 1 || index > 3) {
        // An empty mask matches no relay change, so no success can follow the error sent below.
        unlockMask_ = 0;
        Log("[E] IotCloudBridge::UnlockRequest. wrong relay index: %d", index);
        SendError(kResponses, id, kUnlockCode, "wrong relay index");
        return;
    }
    // Relay 1 gives mask 1, relay 2 gives 2 and relay 3 gives 4. The mask is set before the output
    // is opened, so the state report that follows finds it in place.
    unlockMask_ = static_cast<uint16_t>(1u << (index - 1));
    const char* name = kScriptOutputNames[index - 1];
    // The cloud counts relays from 1, the output service and the name table from 0.
    doors_.OpenOutput(index - 1, SCRIPT_SRC_IOT, "unlock", "");
    Log("[I] IotCloudBridge::UnlockRequest. relay[%d]: %s", index, name);
}

// Takes a relay state report and completes the pending unlock if its relay changed. It shares
// unlockLock_ with UnlockRequest, so a report cannot see the new id together with the old mask.
void IotCloudBridge::UnlockResponse(const char* payload, int length) {
    std::lock_guard<std::mutex> lock(unlockLock_);
    RelaysStateList relays;
    if (!relays.FromJsonString(payload, length > 0 ? length : -1)) {
        return;
    }
    // Keeps the three relays that UnlockRequest can address.
    const uint16_t states = relays.GetBits() & 0x07;
    // The XOR marks relays that differ from the last report, in either direction. With a stored
    // state of 0, a report of 2 and a mask of 2, the result is 2 and the reply goes out; a report
    // of 1 would leave the request pending.
    if ((unlockMask_ & (states ^ relayStates_)) != 0) {
        SendResult(kResponses, static_cast<unsigned int>(unlockId_), kSuccess);
        Log("[I] IotCloudBridge::UnlockResponse. relay val: %d", unlockMask_);
        // Clearing the mask makes this a single reply; otherwise the relay closing again would
        // answer the same id a second time.
        unlockMask_ = 0;
        unlockId_ = -1;
    }
    // Stored for every readable report, pending request or not, so the next comparison starts from
    // the latest state.
    relayStates_ = states;
}

// Sets the clock from a cloud timestamp, unless the device is set to a custom date and time. In
// that case the payload is not even parsed and no reply is sent.
void IotCloudBridge::SetTimeRequest(const char* payload, int length) {
    {
        // The inner block frees the time lock before the payload is parsed and before clock_ runs.
        std::lock_guard<std::recursive_mutex> lock(time_.Lock());
        if (time_.Record().customDateTimeEnabled != 0) {
            Log("[I] IotCloudBridge::SetTimeRequest. Use custom date and time");
            return;
        }
    }
    IotSetTimeModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_time", &params, 0, &id)) {
        return;
    }
    const unsigned int time = params.time->value;
    if (!DateTimeHelper::ValidateTimestamp(time)) {
        Log("[E] IotCloudBridge::SetTimeRequest. Timestamp out of bounds: %u >= %u <= %u",
            static_cast<unsigned>(kFirstTime), time, static_cast<unsigned>(kLastTime));
        SendError(kResponses, id, kUnlockCode, "Timestamp out of bounds");
        return;
    }
    // clock_ reports whether the time was really changed, and only then does the cloud get
    // success.
    if (clock_(static_cast<long>(time))) {
        SendResult(kResponses, id, kSuccess);
        Log("[I] IotCloudBridge::SetTimeRequest. timestamp: %u", time);
    } else {
        Log("[E] IotCloudBridge::SetTimeRequest. Cannot change time: %u", time);
        SendError(kResponses, id, kUnlockCode, "Cannot change time");
    }
}

// Builds one account line from the separate values and publishes it as a new SIP section. The
// values are checked first, then the length, and nothing is published if either check fails.
void IotCloudBridge::SetSipRequest(const char* payload, int length) {
    IotSetSipModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_sip", &params, kSipCode, &id)) {
        return;
    }
    const IotSipAccountModel& sip = *params.sip;
    // A value must not reach into the next part of the line (a second parameter, another host).
    if (!SipValuesSafe(sip)) {
        Log("[E] IotCloudBridge::SetSipRequest. Invalid value.");
        SendError(kResponses, id, kSipCode, "Invalid value.");
        return;
    }
    char line[kSipLineSize];
    // The order of the arguments must follow the format exactly; medianat appears twice on
    // purpose.
    const int written =
        snprintf(line, sizeof line, kSipLine, sip.user->value, sip.url->value, sip.transport->value,
                 sip.password->value, sip.medianat->value, sip.medianat->value, sip.userStun->value,
                 sip.passwordStun->value, sip.stunserver->value);
    // snprintf returns the length the full text would need, without the terminator. A result of
    // 512 still fits, while 513 means the line was cut, and a cut line must not be stored as an
    // account.
    if (written < 0 || static_cast<size_t>(written) >= sizeof line) {
        Log("[E] IotCloudBridge::SetSipRequest. Size limit exceeded.");
        SendError(kResponses, id, kSipCode, "Size limit exceeded.");
        return;
    }
    // No return lies between this allocation and PublishSettings, which is handed the section. An
    // early exit added in between would have to free it.
    auto* section = new SipSettings();
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        // The request carries no registration timing, so the three stored values are carried over;
        // without this the new section would replace them with its defaults. They are read while
        // the settings lock is held.
        SipSettings stored(&settings_.Record().sip);
        section->regTimeout->value = stored.regTimeout->value;
        section->regCycleInterval->value = stored.regCycleInterval->value;
        section->regAttemptsInCycle->value = stored.regAttemptsInCycle->value;
    }
    section->account0->SetValue(line);
    // The cloud sets a single account, so the second one is emptied.
    section->account1->SetValue("");
    PublishSettings(Topic(TOPIC_SETTINGS_SIP_SET), section);
    // Neither of the two passwords is written to the log, and the url goes through MaskSecrets
    // first.
    Log("[I] IotCloudBridge::SetSipRequest. Set settings: url=%s, transport=%s, user=%s, "
        "medianat=%s, stunserver=%s, user_stun=%s\n",
        MaskSecrets(sip.url->value).c_str(), sip.transport->value, sip.user->value,
        sip.medianat->value, sip.stunserver->value, sip.userStun->value);
    SendResult(kResponses, id, kSuccess);
}

// Wraps each key or code in an alias whose name and number texts are blank, so the alias service
// can store, replace or delete it like a directory entry. The codes flag must match the model's
// real type, because the casts are unchecked: true for AccessCodeListModel, false for
// AccessKeyListModel. The caller owns the returned list.
CallersAliasesList* IotCloudBridge::BuildKeyRecords(JsonObject& model, bool codes) {
    auto* records = new CallersAliasesList(true);
    if (codes) {
        for (JsonObject* item : static_cast<AccessCodeListModel&>(model).codeList->items) {
            auto* code = static_cast<AccessCodeItem*>(item);
            // A code goes into the fourth argument and a key, in the other branch, into the fifth;
            // the one not in use stays empty.
            auto* alias =
                new CallerAlias("", "", 0, TextOf(code->code), "", code->access->value, 0);
            // An alias the list does not accept still belongs to this method, so it is freed here
            // and left out of the result.
            if (!records->Add(alias)) {
                delete alias;
            }
        }
    } else {
        for (JsonObject* item : static_cast<AccessKeyListModel&>(model).keyList->items) {
            auto* key = static_cast<AccessKeyItem*>(item);
            auto* alias = new CallerAlias("", "", 0, "", TextOf(key->key), key->access->value, 0);
            if (!records->Add(alias)) {
                delete alias;
            }
        }
    }
    return records;
}

// Common ending for directory changes the alias service did not store. The handler name goes only
// into the log; the cloud sees the code and a fixed text.
void IotCloudBridge::RefuseNotStored(const char* handler, unsigned int id, int code) {
    Log("[E] IotCloudBridge::%s. Change not stored", handler);
    SendError(kResponses, id, code, kNotStored);
}

// Replaces the aliases with those in the request. The list lock is taken before parsing and held
// until the reply, so no other holder of it can change the list in between.
void IotCloudBridge::SetAliasesRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    // The mutex is recursive, so code called from here may take it again on the same thread
    // without blocking.
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    IotAliasesModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_aliases", &params, kDirectoryCode, &id)) {
        return;
    }
    // When call plan requests are ignored, the cloud still gets success although nothing was
    // changed. The test comes after parsing because the reply needs the id.
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::SetAliasesRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    // ReplaceAliases reports a change that was not stored through this flag, apart from its return
    // value, which is not used here.
    bool refused = false;
    aliases_.ReplaceAliases(CallersAliasesService::Replaced::kAliases, params.aliases,
                            CHANGE_ORIGIN_IOT, "", &refused);
    if (refused) {
        RefuseNotStored("SetAliasesRequest", id, kDirectoryCode);
        return;
    }
    Log("[I] IotCloudBridge::SetAliasesRequest. Added new aliases.");
    SendResult(kResponses, id, kSuccess);
}

// Adds aliases only if none of them is in the list yet. One known entry stops the whole request,
// new entries included.
void IotCloudBridge::AddAliasesRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    IotAliasesModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "add_aliases", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::AddAliasesRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    bool found = false;
    // The check and the later AddAliases run under the same lock, so an entry found absent here
    // cannot be added by another holder before the insert.
    for (JsonObject* item : params.aliases->items) {
        if (list.Holds(static_cast<CallerAlias*>(item))) {
            SendError(kResponses, id, kDirectoryCode, kExists);
            found = true;
        }
    }
    if (found) {
        return;
    }
    bool refused = false;
    aliases_.AddAliases(params.aliases, CHANGE_ORIGIN_IOT, "", &refused);
    if (refused) {
        RefuseNotStored("AddAliasesRequest", id, kDirectoryCode);
        return;
    }
    Log("[I] IotCloudBridge::AddAliasesRequest. Added new aliases.");
    SendResult(kResponses, id, kSuccess);
}

// Needs no check for presence beforehand; the result of DeleteAliases alone decides between
// success and the not-stored error.
void IotCloudBridge::DelAliasesRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    IotAliasesModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "del_aliases", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::DelAliasesRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    if (!aliases_.DeleteAliases(params.aliases, CHANGE_ORIGIN_IOT, "")) {
        RefuseNotStored("DelAliasesRequest", id, kDirectoryCode);
        return;
    }
    Log("[I] IotCloudBridge::DelAliasesRequest. Del aliases.");
    SendResult(kResponses, id, kSuccess);
}

// Replaces the keys through the alias service. Unlike SetAliasesRequest, it also uses the return
// value of ReplaceAliases.
void IotCloudBridge::SetKeysRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    AccessKeyListModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_keys", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::SetKeysRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    // The temporary list is owned here and freed on every way out of the handler.
    std::unique_ptr<CallersAliasesList> records(BuildKeyRecords(params, false));
    bool refused = false;
    const bool grew = aliases_.ReplaceAliases(CallersAliasesService::Replaced::kKeys, records.get(),
                                              CHANGE_ORIGIN_IOT, "", &refused);
    // Tested before grew, so a change that was not stored gets its own message and not the general
    // list error.
    if (refused) {
        RefuseNotStored("SetKeysRequest", id, kDirectoryCode);
        return;
    }
    if (!grew) {
        Log("[E] IotCloudBridge::SetKeysRequest. SetKeys error");
        SendError(kResponses, id, kDirectoryCode, "Keys list error.");
        return;
    }
    Log("[I] IotCloudBridge::SetKeysRequest. SetKeys new keys.");
    SendResult(kResponses, id, kSuccess);
}

// Adds keys if none of them is known yet. The first known key ends the request with one error,
// before any records are built, so no part of the batch is added.
void IotCloudBridge::AddKeysRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    AccessKeyListModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "add_keys", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::AddKeysRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    for (JsonObject* item : params.keyList->items) {
        if (list.FindAccessKey(nullptr, TextOf(static_cast<AccessKeyItem*>(item)->key), true,
                               false)) {
            SendError(kResponses, id, kDirectoryCode, kExists);
            return;
        }
    }
    std::unique_ptr<CallersAliasesList> records(BuildKeyRecords(params, false));
    bool refused = false;
    const bool grew = aliases_.AddAliases(records.get(), CHANGE_ORIGIN_IOT, "", &refused);
    if (refused) {
        RefuseNotStored("AddKeysRequest", id, kDirectoryCode);
        return;
    }
    // Reached only when the change was not refused; a false result here is reported as a list
    // error.
    if (!grew) {
        Log("[E] IotCloudBridge::AddKeysRequest. Added error");
        SendError(kResponses, id, kDirectoryCode, "Keys list error.");
        return;
    }
    Log("[I] IotCloudBridge::AddKeysRequest. Added new keys.");
    SendResult(kResponses, id, kSuccess);
}

// The keys to delete are wrapped as aliases too, since DeleteAliases takes its targets in that
// form.
void IotCloudBridge::DelKeysRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    AccessKeyListModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "del_keys", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::DelKeysRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    std::unique_ptr<CallersAliasesList> records(BuildKeyRecords(params, false));
    if (!aliases_.DeleteAliases(records.get(), CHANGE_ORIGIN_IOT, "")) {
        RefuseNotStored("DelKeysRequest", id, kDirectoryCode);
        return;
    }
    Log("[I] IotCloudBridge::DelKeysRequest. Delete new aliases.");
    SendResult(kResponses, id, kSuccess);
}

// Does for codes what SetKeysRequest does for keys; the model, the replaced kind and the flag for
// BuildKeyRecords must all be the code variants.
void IotCloudBridge::SetCodesRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    AccessCodeListModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_codes", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::SetCodesRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    std::unique_ptr<CallersAliasesList> records(BuildKeyRecords(params, true));
    bool refused = false;
    const bool grew = aliases_.ReplaceAliases(CallersAliasesService::Replaced::kCodes,
                                              records.get(), CHANGE_ORIGIN_IOT, "", &refused);
    if (refused) {
        RefuseNotStored("SetCodesRequest", id, kDirectoryCode);
        return;
    }
    if (!grew) {
        Log("[E] IotCloudBridge::SetCodesRequest. SetCodes error");
        SendError(kResponses, id, kDirectoryCode, "Codes list error.");
        return;
    }
    Log("[I] IotCloudBridge::SetCodesRequest. SetCodes new codes.");
    SendResult(kResponses, id, kSuccess);
}

// Adds codes if none of them is known yet, under one hold of the list lock for both the lookup and
// the insert.
void IotCloudBridge::AddCodesRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    AccessCodeListModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "add_codes", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::AddCodesRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    // Looks codes up with FindUnlockCode where keys use FindAccessKey; the first match refuses the
    // whole request.
    for (JsonObject* item : params.codeList->items) {
        if (list.FindUnlockCode(nullptr, TextOf(static_cast<AccessCodeItem*>(item)->code), true)) {
            SendError(kResponses, id, kDirectoryCode, kExists);
            return;
        }
    }
    std::unique_ptr<CallersAliasesList> records(BuildKeyRecords(params, true));
    bool refused = false;
    const bool grew = aliases_.AddAliases(records.get(), CHANGE_ORIGIN_IOT, "", &refused);
    if (refused) {
        RefuseNotStored("AddCodesRequest", id, kDirectoryCode);
        return;
    }
    if (!grew) {
        Log("[E] IotCloudBridge::AddCodesRequest. Added error");
        SendError(kResponses, id, kDirectoryCode, "Codes list error.");
        return;
    }
    Log("[I] IotCloudBridge::AddCodesRequest. Added new codes.");
    SendResult(kResponses, id, kSuccess);
}

// Deletes by records built from the codes alone, with blank name and number texts.
void IotCloudBridge::DelCodesRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    AccessCodeListModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "del_codes", &params, kDirectoryCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::DelCodesRequest. Enabled ignore call plan requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    std::unique_ptr<CallersAliasesList> records(BuildKeyRecords(params, true));
    if (!aliases_.DeleteAliases(records.get(), CHANGE_ORIGIN_IOT, "")) {
        RefuseNotStored("DelCodesRequest", id, kDirectoryCode);
        return;
    }
    Log("[I] IotCloudBridge::DelCodesRequest. Delete aliases.");
    SendResult(kResponses, id, kSuccess);
}

// Stores one new alias and makes its key the number of the SOS button (type 0) or the concierge
// button (type 1), enabling that button as well.
void IotCloudBridge::SetServiceCallButtonRequest(const char* payload, int length) {
    CallersAliasesList& list = aliases_.Aliases();
    std::lock_guard<std::recursive_mutex> lock(list.lock);
    ServiceCallButtonModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_service_call_button", &params, kButtonCode, &id)) {
        return;
    }
    if (IgnorePlan()) {
        Log("[I] IotCloudBridge::SetServiceCallButtonRequest. Enabled ignore call plan "
            "requests.");
        SendResult(kResponses, id, kSuccess);
        return;
    }
    // The cast folds the lower bound into one test: a type of -1 becomes a very large number and
    // fails the check for more than 1.
    const unsigned int type = static_cast<unsigned int>(params.type->value);
    // Requiring exactly one item also makes the call to front() below valid.
    if (type > 1 || params.alias->total != 1 || params.alias->items.size() != 1) {
        SendError(kResponses, id, kButtonCode, "Validation error");
        return;
    }
    auto* record = static_cast<CallerAlias*>(params.alias->items.front());
    if (list.Holds(record)) {
        SendError(kResponses, id, kButtonCode, kExists);
        return;
    }
    std::unique_ptr<CommonSettingsModel> section;
    {
        // Here the settings lock is taken while the alias list lock is held. Code that needs both
        // must take them in this order, or two threads can block each other.
        std::lock_guard<std::recursive_mutex> settingsLock(settings_.Lock());
        section.reset(new CommonSettingsModel(&settings_.Record().common));
    }
    // Only the chosen button's two fields change; the rest of the section stays as it was read
    // from the settings.
    if (type == 0) {
        section->sosButtonEnable->value = true;
        section->sosNumber->SetValue(record->Key());
    } else {
        section->conciergeButtonEnable->value = true;
        section->conciergeNumber->SetValue(record->Key());
    }
    // The button's number is set only once its alias is stored.
    bool refused = false;
    aliases_.AddAliases(params.alias, CHANGE_ORIGIN_IOT, "", &refused);
    if (refused) {
        RefuseNotStored("SetServiceCallButtonRequest", id, kButtonCode);
        return;
    }
    // Until this point the section is owned here, so the refusal above frees it. release() hands
    // it over to PublishSettings.
    PublishSettings(Topic(TOPIC_SETTINGS_COMMON_SET), section.release());
    Log("[I] IotCloudBridge::SetServiceCallButtonRequest. Button type: %d", params.type->value);
    SendResult(kResponses, id, kSuccess);
}

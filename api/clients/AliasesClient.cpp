#include "api/clients/AliasesClient.h"

#include <cstring>
#include <utility>

#include "api/clients/AliasTables.h"
#include "api/clients/ChangeEnvelope.h"
#include "api/clients/UnconfirmedChange.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpListener.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/CallValues.h"
#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "storage/CallerAlias.h"

namespace {

// Only the intercom's own lines about the directory judge a change: a warning of another program
// arriving meanwhile says nothing about it.
const char kDirectoryLogMark[] = "CallersAliases";
const char kSettingsStoredText[] = "Apartment settings have been successfully updated";
const char kAddWarning[] = "[W] CallersAliasesList::AddRange";
const char kNonUniqueWarning[] = "Remove non-unique recs";
// The directory's line for the records of an add it had no room for, with their number.
const char kLimitWarning[] = "[W] CallersAliasesList::AddRange. Limit exceeded";

// The decimal digits of a line's text, in order.
std::string DigitsOf(const std::string& log) {
    RequestParams line;
    std::string message;
    std::string digits;
    if (line.Parse(log) && !line.Has("") && line.GetString("m", message)) {
        for (char c : message) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
    }
    return digits;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A key card's number as the directory compares it.
std::string NormalAccessKey(const std::string& key) {
    CallerAlias probe("", "", 0, "", key.c_str(), 0, 0);
    probe.NormalizeAccessKey();
    return probe.AccessKey();
}

// Whether an item of a filter's answer carries what the filter asked for: the directory finds
// apartments, cards and codes by their exact text, so anything else answers another request.
bool CarriesFilterValue(const RequestParams& item, const std::string& value, int32_t kind) {
    std::string held;
    if (!item.GetString(kind == 0 ? "k" : kind == 1 ? "akc" : "uc", held)) {
        return false;
    }
    return kind == 1 ? NormalAccessKey(held) == NormalAccessKey(value) : held == value;
}

std::string PagePayload(int64_t offset) {
    JsonStringBuilder json;
    json.AddRawValue("offset", std::to_string(offset)).AddInt("count", AliasesClient::kPageSize);
    return json.Finish();
}

}  // namespace

std::vector<RequestParams> ParseAliasListReply(const std::string& reply) {
    RequestParams answer;
    if (reply.empty() || !answer.Parse(reply) || answer.Has("")) {
        return {};
    }
    std::vector<RequestParams> items;
    answer.GetObjectArray("list", items);
    return items;
}

AliasesClient::AliasesClient(std::shared_ptr<MqttConnection> connection, Waits waits)
    : connection_(std::move(connection)), waits_(waits) {
    for (TopicId id : {TOPIC_ALIASES_LIST, TOPIC_ALIASES_LIST_FILTERED, TOPIC_ALIASES_LIST_CHANGED,
                       TOPIC_DEVICE_ANSWERS, TOPIC_ALIASES_SETTINGS, TOPIC_ALIASES_SETTINGS_LIST,
                       TOPIC_DEVICE_UKD_STATUS, TOPIC_DEVICE_LINE_VOLTAGE_STATUS}) {
        topics_.insert(Topic(id));
    }
    connection_->AddHandler(this);
}

AliasesClient::~AliasesClient() {
    connection_->RemoveHandler(this);
}

int AliasesClient::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return 0;
    }
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    auto is = [topic](TopicId id) { return std::strcmp(topic, Topic(id)) == 0; };
    if (is(TOPIC_ALIASES_LIST)) {
        listSlot_.Put(text);
    } else if (is(TOPIC_DEVICE_ANSWERS)) {
        if (Contains(text, kDirectoryLogMark) || Contains(text, kSettingsStoredText)) {
            TakeLogText(std::move(text));
        }
    } else if (is(TOPIC_ALIASES_LIST_CHANGED)) {
        ++changeNotices_;
        listChangedSlot_.Put(text);
    } else if (is(TOPIC_ALIASES_LIST_FILTERED)) {
        filteredSlot_.Put(text);
    } else if (is(TOPIC_ALIASES_SETTINGS)) {
        settingsSlot_.Put(text);
    } else if (is(TOPIC_ALIASES_SETTINGS_LIST)) {
        settingsListSlot_.Put(text);
    } else if (is(TOPIC_DEVICE_UKD_STATUS) || is(TOPIC_DEVICE_LINE_VOLTAGE_STATUS)) {
        RequestParams answer;
        std::string message;
        if (!answer.Parse(text) || answer.Has("") || !answer.GetString("message", message)) {
            return 0;
        }
        if (is(TOPIC_DEVICE_UKD_STATUS)) {
            if (message.empty()) {
                handsetStatusSlot_.Put(text);
            } else {
                lineMessageSlot_.Put(message);
            }
        } else if (!message.empty()) {
            bool measurement = true;
            for (const char* word : {"apartment", "line", "voltage", "status", "settings"}) {
                measurement = measurement && Contains(message, word);
            }
            if (measurement) {
                lineMessageSlot_.Put(message);
            } else {
                lineVoltageSlot_.Put(text);
            }
        }
    }
    return 0;
}

size_t AliasesClient::FirstNotStored() const {
    const RequestTurn::Hold turn = turn_.Take();
    return firstNotStored_;
}

std::string AliasesClient::NonUniqueCount() const {
    const RequestTurn::Hold turn = turn_.Take();
    return nonUniqueCount_;
}

bool AliasesClient::WalkWasWhole() const {
    const RequestTurn::Hold turn = turn_.Take();
    return walkWhole_;
}

std::string AliasesClient::LastLogText() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return lastLogText_;
}

void AliasesClient::TakeLogText(std::string text) {
    const MqttTag tag = MqttCurrentTag();
    std::lock_guard<std::mutex> lock(logMutex_);
    // Only the lines the intercom wrote while it took the change sent last judge it.
    if (tag == logTag_) {
        // A later line (records also dropped as not unique) must not hide that the directory
        // was full.
        if (Contains(text, kLimitWarning)) {
            limitLogText_ = text;
        }
        lastLogText_ = std::move(text);
    }
}

std::string AliasesClient::Request(ReplySlot& slot, const char* topic, const std::string& payload,
                                   int32_t waitMs) {
    const TagScope tag(slot.Open());
    // Not sent: no answer can come.
    if (connection_->Publish(topic, payload.c_str(), 0) != 0) {
        return "";
    }
    return slot.Wait(waitMs);
}

void AliasesClient::SendChange(const char* topic, const std::string& payload) {
    const MqttTag tag = listChangedSlot_.Open();
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        lastLogText_.clear();
        limitLogText_.clear();
        logTag_ = tag;
    }
    const TagScope scope(tag);
    changeSent_ = connection_->Publish(topic, payload.c_str(), 0) == 0;
}

std::chrono::steady_clock::time_point AliasesClient::DeadlineIn(int32_t waitMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
}

bool AliasesClient::AwaitNotices(std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool()>& settled) {
    if (!changeSent_) {
        return false;
    }
    // Rounded up: a wait cut to whole milliseconds would end before its deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    lastNotice_ = left > 0 ? listChangedSlot_.Wait(static_cast<int32_t>(left)) : std::string();
    if (lastNotice_.empty()) {
        UnconfirmedChange::Note();
        return false;
    }
    // The notice carries the change's tag: it answers this change, and no other will come. A
    // check of it that the directory did not answer leaves it taken but not confirmed.
    unansweredLookups_ = 0;
    const bool done = settled();
    if (!done && unansweredLookups_ > 0) {
        UnconfirmedChange::Note();
    }
    return done;
}

std::string AliasesClient::Envelope(const std::string& user, const std::string& settings) const {
    return ChangeEnvelope(user, settings);
}

// Adds

int32_t AliasesClient::AddAliases(const std::string& items, const std::string& user,
                                  const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    nonUniqueCount_ = "0";
    droppedAtLimit_ = 0;
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_ADD), Envelope(user, items));
    // Without a verdict nothing is known to be stored.
    int32_t result = API_ERROR_INTERNAL;
    AwaitNotices(deadline, [&] {
        std::string limitLine;
        {
            std::lock_guard<std::mutex> lock(logMutex_);
            limitLine = limitLogText_;
        }
        if (!limitLine.empty()) {
            const std::string digits = DigitsOf(limitLine);
            droppedAtLimit_ = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
            result = kDirectoryFull;
            return true;
        }
        const std::string log = LastLogText();
        if (Contains(log, kAddWarning)) {
            result = JudgeAddWarning(log);
            return true;
        }
        if (!held || held()) {
            result = 0;
            return true;
        }
        return false;
    });
    return result;
}

int32_t AliasesClient::JudgeAddWarning(const std::string& log) {
    if (!Contains(log, kNonUniqueWarning)) {
        return API_ERROR_INTERNAL;
    }
    RequestParams line;
    std::string message;
    if (!line.Parse(log) || line.Has("") || !line.GetString("m", message)) {
        return 0;
    }
    const std::string digits = DigitsOf(log);
    if (!digits.empty()) {
        nonUniqueCount_ = digits;
    }
    return API_ERROR_APARTMENT_EXISTS;
}

int32_t AliasesClient::AddAlias(const ApiAlias& alias, const std::string& user) {
    // Public keys and codes: the directory takes an add whole, so its last key or code found
    // public with the doors sent tells that this add was taken.
    if (alias.key.empty()) {
        if (!alias.rfids.empty()) {
            return AddItemBatches(alias.ToAliasItemList(), user,
                                  PublicKeyHeld(alias.rfids.back(), alias.doorAccess));
        }
        if (!alias.accessCodes.empty()) {
            return AddItemBatches(
                alias.ToAliasItemList(), user,
                PublicCodeHeld(alias.accessCodes.rbegin()->first, alias.doorAccess));
        }
        return AddItemBatches(alias.ToAliasItemList(), user, HeldCheck());
    }
    // The apartment's items as the directory holds them: the packed numbers, call type and doors
    // as sent, the codes sent, and as many keys (keys are stored in the directory's own form).
    auto held = [this, &alias] {
        const ItemsLookup found = FilterAliases(alias.key, 0);
        if (!found.answered || found.empty()) {
            return false;
        }
        const std::string value =
            JoinAliasValue(alias.sipNumber, alias.analogNumber, alias.callType);
        const uint32_t mask = DirectoryDoorMask(alias.doorAccess);
        std::string heldValue;
        size_t keys = 0;
        std::map<std::string, int32_t> codes;
        for (const RequestParams& params : found) {
            AliasItem item;
            if (!ReadAliasItem(params, item) || item.k != alias.key || item.ct != alias.callType ||
                static_cast<uint32_t>(item.os) != mask) {
                return false;
            }
            if (heldValue.empty()) {
                heldValue = item.v;
            }
            keys += item.akc.empty() ? 0 : 1;
            if (!item.uc.empty()) {
                codes.emplace(item.uc, item.dtuc);
            }
        }
        return heldValue == value && keys == alias.rfids.size() && codes == alias.accessCodes;
    };
    return AddItemBatches(alias.ToAliasItemList(), user, held);
}

int32_t AliasesClient::AddAccessKey(const AccessKeyRecord& record, const std::string& user) {
    JsonStringBuilder item;
    item.AddString("k", record.apartment)
        .AddNull("v")
        .AddInt("ct", 0)
        .AddNull("uc")
        .AddString("akc", record.rfid)
        .AddUInt("os", DirectoryDoorMask(record.doorAccess));
    JsonStringBuilder items(true);
    items.AddItem(item.Finish());
    int32_t result = AddAliases(items.Finish(), user, [this, &record] {
        const DirectoryLookup<AccessKeyRecord> found = GetAccessKeyRecords(record.rfid);
        return found.answered && !found.rfid.empty() && found.apartment == record.apartment;
    });
    return result == API_ERROR_APARTMENT_EXISTS ? API_ERROR_APARTMENT_RFID_EXISTS : result;
}

int32_t AliasesClient::AddUnlockCode(const UnlockCodeRecord& record, const std::string& user) {
    JsonStringBuilder item;
    item.AddString("k", record.apartment)
        .AddNull("v")
        .AddInt("ct", 0)
        .AddString("uc", record.code)
        .AddNull("akc")
        .AddUInt("os", DirectoryDoorMask(record.doorAccess))
        .AddUInt("dtuc", static_cast<uint32_t>(record.codeTime));
    JsonStringBuilder items(true);
    items.AddItem(item.Finish());
    int32_t result = AddAliases(items.Finish(), user, [this, &record] {
        const DirectoryLookup<UnlockCodeRecord> found = GetUnlockCodeRecords(record.code);
        return found.answered && found.code == record.code && found.apartment == record.apartment;
    });
    return result == API_ERROR_APARTMENT_EXISTS ? API_ERROR_APARTMENT_CODE_EXISTS : result;
}

bool AliasesClient::AddAliasItems(const std::vector<RequestParams>& items,
                                  const std::string& user) {
    std::vector<std::string> list;
    bool numbersPlaced = false;
    for (const RequestParams& params : items) {
        std::string k, v, uc, akc;
        int32_t ct = 0, os = 0, dtuc = 0;
        if (!params.GetString("k", k) || !params.GetString("v", v) || !params.GetString("uc", uc) ||
            !params.GetString("akc", akc) || !params.GetInt("ct", ct) || !params.GetInt("os", os) ||
            !params.GetInt("dtuc", dtuc)) {
            continue;
        }
        JsonStringBuilder item;
        item.AddString("k", k)
            .AddInt("ct", ct)
            .AddString("uc", uc)
            .AddString("akc", akc)
            .AddInt("os", os)
            .AddInt("dtuc", dtuc);
        const bool carries = !numbersPlaced && !v.empty();
        item.AddString("v", carries ? v : std::string());
        numbersPlaced = numbersPlaced || carries;
        list.push_back(item.Finish());
    }
    return AddItemBatches(list, user, HeldCheck()) == 0;
}

std::vector<AliasesClient::ItemBatch> AliasesClient::Batches(const std::vector<std::string>& items,
                                                             TopicId topic,
                                                             const std::string& user) const {
    // The envelope around an empty array, then each item and its comma.
    const size_t limit = static_cast<size_t>(MessageSizeLimits::ForTopic(Topic(topic)));
    const size_t frame = Envelope(user, "[]").size();
    std::vector<ItemBatch> batches;
    std::string array;
    size_t bytes = frame;
    size_t count = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!array.empty() && (bytes + 1 + items[i].size() > limit || count == kBatchItems)) {
            batches.push_back({"[" + array + "]", i - 1});
            array.clear();
            bytes = frame;
            count = 0;
        }
        ++count;
        bytes += (array.empty() ? 0 : 1) + items[i].size();
        array += (array.empty() ? "" : ",") + items[i];
    }
    if (!array.empty() || batches.empty()) {
        batches.push_back({"[" + array + "]", items.empty() ? 0 : items.size() - 1});
    }
    return batches;
}

int32_t AliasesClient::AddItemBatches(const std::vector<std::string>& items,
                                      const std::string& user, const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    const std::vector<ItemBatch> batches = Batches(items, TOPIC_ALIASES_ADD, user);
    firstNotStored_ = items.size();
    size_t first = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        HeldCheck check = held;
        // A batch before the last counts once its last item is found as the directory keeps it.
        AliasItem last;
        std::string reason;
        if (i + 1 < batches.size() &&
            DirectoryTakesAliasItem(items[batches[i].last], reason, &last)) {
            check = ItemHeld(last);
        }
        const int32_t result = AddAliases(batches[i].array, user, check);
        if (result == kDirectoryFull) {
            // The directory keeps the first of a batch it has room for and drops the rest.
            const size_t end = items.empty() ? 0 : batches[i].last + 1;
            firstNotStored_ = end - std::min(droppedAtLimit_, end - first);
        }
        if (result != 0) {
            return result;
        }
        first = batches[i].last + 1;
    }
    return 0;
}

AliasesClient::HeldCheck AliasesClient::ItemHeld(const AliasItem& sent) {
    return [this, sent] {
        const int32_t kind = !sent.k.empty() ? 0 : !sent.akc.empty() ? 1 : 2;
        const ItemsLookup found = FilterAliases(kind == 0   ? sent.k
                                                : kind == 1 ? sent.akc
                                                            : sent.uc,
                                                kind);
        if (!found.answered) {
            return false;
        }
        for (const RequestParams& params : found) {
            AliasItem held;
            if (ReadAliasItem(params, held) && held.k == sent.k && held.v == sent.v &&
                held.ct == sent.ct && held.os == sent.os && held.uc == sent.uc &&
                held.dtuc == sent.dtuc && held.akc == sent.akc) {
                return true;
            }
        }
        return false;
    };
}

AliasesClient::HeldCheck AliasesClient::PublicKeyHeld(const std::string& key,
                                                      const std::vector<int32_t>& doors) {
    return [this, key, doors] {
        const DirectoryLookup<AccessKeyRecord> found = GetAccessKeyRecords(key);
        return found.answered && !found.rfid.empty() && found.apartment.empty() &&
               DirectoryDoorMask(found.doorAccess) == DirectoryDoorMask(doors);
    };
}

AliasesClient::HeldCheck AliasesClient::PublicCodeHeld(const std::string& code,
                                                       const std::vector<int32_t>& doors) {
    return [this, code, doors] {
        const DirectoryLookup<UnlockCodeRecord> found = GetUnlockCodeRecords(code);
        return found.answered && found.code == code && found.apartment.empty() &&
               DirectoryDoorMask(found.doorAccess) == DirectoryDoorMask(doors);
    };
}

int32_t AliasesClient::AddPublicKey(const AccessKeyRecord& record, const std::string& user) {
    ApiAlias alias;
    alias.callType = CALL_TYPE_VOIP;
    alias.rfids = {record.rfid};
    alias.doorAccess = record.doorAccess;
    return AddAlias(alias, user);
}

bool AliasesClient::AddPublicKeys(const AccessKeyRecord& record, const std::string& user) {
    ApiAlias alias;
    alias.callType = CALL_TYPE_VOIP;
    alias.rfids = record.rfids;
    alias.doorAccess = record.doorAccess;
    return AddAlias(alias, user) == 0;
}

int32_t AliasesClient::AddPublicCode(const UnlockCodeRecord& record, const std::string& user) {
    ApiAlias alias;
    alias.callType = CALL_TYPE_VOIP;
    alias.accessCodes = {{record.code, record.codeTime}};
    alias.doorAccess = record.doorAccess;
    return AddAlias(alias, user);
}

int32_t AliasesClient::AddPublicCodes(const UnlockCodeRecord& record, const std::string& user) {
    ApiAlias alias;
    alias.callType = CALL_TYPE_VOIP;
    alias.accessCodes = record.accessCodes;
    alias.doorAccess = record.doorAccess;
    return AddAlias(alias, user);
}

// Updates

bool AliasesClient::UpdateAliasRecord(const std::string& oldItem, const std::string& newItem,
                                      const std::string& user, const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder change;
    change.AddRawValue("old", oldItem).AddRawValue("new", newItem);
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_UPDATE), Envelope(user, change.Finish()));
    bool taken = false;
    AwaitNotices(deadline, [&] {
        if (!LastLogText().empty()) {
            return true;
        }
        taken = !held || held();
        return taken;
    });
    return taken;
}

bool AliasesClient::UpdateAliasItem(const RequestParams& oldItem, const RequestParams& newItem,
                                    const std::string& user) {
    return UpdateAliasRecord(AliasItemToJson(oldItem), AliasItemToJson(newItem), user);
}

bool AliasesClient::UpdatePublicKey(const std::string& key, const std::vector<int32_t>& oldDoors,
                                    const std::vector<int32_t>& newDoors, const std::string& user) {
    auto item = [&key](const std::vector<int32_t>& doors) {
        JsonStringBuilder json;
        json.AddString("k", "")
            .AddString("v", "")
            .AddInt("ct", 0)
            .AddUInt("os", DirectoryDoorMask(doors))
            .AddString("akc", key)
            .AddString("uc", "");
        return json.Finish();
    };
    // The intercom's notice comes also when it no longer held the old item: only the key held
    // with the new doors tells the change as done.
    return UpdateAliasRecord(item(oldDoors), item(newDoors), user, [this, &key, &newDoors] {
        const DirectoryLookup<AccessKeyRecord> held = GetAccessKeyRecords(key);
        return held.answered && held.rfid == key && held.apartment.empty() &&
               DirectoryDoorMask(held.doorAccess) == DirectoryDoorMask(newDoors);
    });
}

bool AliasesClient::UpdatePublicCode(const std::string& code, const std::vector<int32_t>& oldDoors,
                                     const std::vector<int32_t>& newDoors, int32_t codeTime,
                                     const std::string& user) {
    auto item = [&code, codeTime](const std::vector<int32_t>& doors) {
        JsonStringBuilder json;
        json.AddString("k", "")
            .AddString("v", "")
            .AddInt("ct", 0)
            .AddUInt("os", DirectoryDoorMask(doors))
            .AddString("akc", "")
            .AddString("uc", code)
            .AddInt("dtuc", codeTime);
        return json.Finish();
    };
    // As for keys: the notice alone does not tell that the old code was still held.
    return UpdateAliasRecord(item(oldDoors), item(newDoors), user, [this, &code, &newDoors] {
        const DirectoryLookup<UnlockCodeRecord> held = GetUnlockCodeRecords(code);
        return held.answered && held.code == code && held.apartment.empty() &&
               DirectoryDoorMask(held.doorAccess) == DirectoryDoorMask(newDoors);
    });
}

bool AliasesClient::UpdateAliasSettings(const std::string& settings) {
    const RequestTurn::Hold turn = turn_.Take();
    RequestParams sent;
    ApiAlias alias;
    if (!sent.Parse(settings) || sent.Has("") || !sent.GetString("k", alias.key)) {
        return false;
    }
    JsonStringBuilder json;
    json.AddRawValue("aliasSettings", settings);
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_SETTINGS_UPDATE), json.Finish());
    // Another program's notice, or one of a refused set, leaves the stored set unlike the one sent.
    bool taken = false;
    AwaitNotices(deadline, [&] {
        if (!LastLogText().empty()) {
            return true;
        }
        const DirectoryLookup<RequestParams> stored = RetrieveAliasSettings(alias);
        std::string k;
        if (!stored.answered || !stored.GetString("k", k)) {
            return false;
        }
        // An empty key: the directory keeps no set for this alias, so none was changed.
        if (k.empty()) {
            return true;
        }
        taken = k == alias.key;
        for (const char* member : {"rt", "rv", "ai", "al", "ab", "dl", "um", "uv", "pv"}) {
            float want = 0, have = 0;
            taken = taken && sent.GetFloat(member, want) && stored.GetFloat(member, have) &&
                    want == have;
        }
        return taken;
    });
    return taken;
}

int32_t AliasesClient::UpdateAliasSettingsList(const std::string& settingsArray) {
    const RequestTurn::Hold turn = turn_.Take();
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_SETTINGS_LIST_UPDATE), settingsArray);
    // Another change's notice may come first; the intercom's line tells this one stored.
    return AwaitNotices(deadline, [this] { return Contains(LastLogText(), kSettingsStoredText); })
               ? 0
               : API_ERROR_INTERNAL;
}

// Deletes

bool AliasesClient::DeleteAliases(const std::string& items, const std::string& user,
                                  const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_DELETE), Envelope(user, items));
    return AwaitNotices(deadline, [&held] { return !held || held(); });
}

bool AliasesClient::DeleteAliasItems(const std::vector<RequestParams>& items,
                                     const std::string& user, const HeldCheck& held) {
    std::vector<std::string> list;
    for (const RequestParams& params : items) {
        AliasItem item;
        if (params.GetString("k", item.k) && params.GetString("v", item.v) &&
            params.GetInt("ct", item.ct) && params.GetString("uc", item.uc) &&
            params.GetString("akc", item.akc) && params.GetInt("os", item.os) &&
            params.GetInt("dtuc", item.dtuc)) {
            list.push_back(AliasItemToJson(params));
        }
    }
    return DeleteItemBatches(list, user, held);
}

bool AliasesClient::DeleteItemBatches(const std::vector<std::string>& items,
                                      const std::string& user, const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    const std::vector<ItemBatch> batches = Batches(items, TOPIC_ALIASES_DELETE, user);
    for (size_t i = 0; i < batches.size(); ++i) {
        const bool last = i + 1 == batches.size();
        if (!DeleteAliases(batches[i].array, user,
                           last ? held : ItemGone(items[batches[i].last]))) {
            return false;
        }
    }
    return true;
}

AliasesClient::HeldCheck AliasesClient::ItemGone(const std::string& item) {
    RequestParams sent;
    std::string k, uc, akc;
    sent.Parse(item);
    sent.GetString("k", k);
    sent.GetString("uc", uc);
    sent.GetString("akc", akc);
    return [this, k, uc, akc] {
        const int32_t kind = !akc.empty() ? 1 : !uc.empty() ? 2 : 0;
        const ItemsLookup found = FilterAliases(kind == 1 ? akc : kind == 2 ? uc : k, kind);
        if (!found.answered) {
            return false;
        }
        for (const RequestParams& params : found) {
            std::string heldK, heldUc, heldAkc;
            params.GetString("k", heldK);
            params.GetString("uc", heldUc);
            params.GetString("akc", heldAkc);
            if (heldK == k && heldUc == uc && heldAkc == akc) {
                return false;
            }
        }
        return true;
    };
}

AliasesClient::Removal AliasesClient::RemoveAliasByKey(const std::string& id,
                                                       const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    requestItems_.clear();
    const ItemsLookup found = FilterAliases(id, 0);
    if (!found.answered) {
        return Removal::kFailed;
    }
    for (const RequestParams& params : found) {
        std::string k, v, uc, akc;
        int32_t ct = 0, os = 0;
        if (!params.GetString("k", k) || !params.GetString("v", v) || !params.GetString("uc", uc) ||
            !params.GetString("akc", akc) || !params.GetInt("ct", ct) || !params.GetInt("os", os)) {
            continue;
        }
        JsonStringBuilder item;
        item.AddString("k", k)
            .AddString("v", v)
            .AddInt("ct", ct)
            .AddString("uc", uc)
            .AddString("akc", akc)
            .AddInt("os", os);
        requestItems_.push_back(item.Finish());
    }
    if (requestItems_.empty()) {
        return Removal::kNotFound;
    }
    std::vector<std::string> items;
    items.swap(requestItems_);
    const bool removed = DeleteItemBatches(items, user, [this, &id] {
        const ItemsLookup left = FilterAliases(id, 0);
        return left.answered && left.empty();
    });
    return removed ? Removal::kRemoved : Removal::kFailed;
}

// The answer of a delete by id names how many records went, or that all went; another change's
// notice names its operation.
std::string AliasesClient::AwaitDeleteFromApi(const std::string& items, const std::string& user,
                                              int32_t waitMs) {
    const RequestTurn::Hold turn = turn_.Take();
    const auto deadline = DeadlineIn(waitMs);
    SendChange(Topic(TOPIC_ALIASES_DELETE_FROM_API), Envelope(user, items));
    std::string answer;
    AwaitNotices(deadline, [&] {
        const std::string notice = lastNotice_;
        RequestParams parsed;
        std::string origin;
        if (!parsed.Parse(notice) || parsed.Has("") || !parsed.GetString("origin", origin)) {
            return false;
        }
        const bool count =
            !origin.empty() && origin.find_first_not_of("0123456789") == std::string::npos;
        if (count || origin == "DeleteAllAliases") {
            answer = notice;
            return true;
        }
        return false;
    });
    return answer;
}

bool AliasesClient::DeleteAllAliasesFromApi(const std::string& user) {
    return !AwaitDeleteFromApi("[]", user, waits_.changeMs).empty();
}

std::string AliasesClient::DeleteAliasesFromApi(const std::string& items, const std::string& user) {
    return AwaitDeleteFromApi(items, user, waits_.deleteFromApiMs);
}

std::string AliasesClient::DeleteApartments(const std::vector<std::string>& ids,
                                            const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    if (ids.empty()) {
        return "";
    }
    requestItems_.clear();
    JsonStringBuilder array(true);
    for (const std::string& id : ids) {
        JsonStringBuilder item;
        item.AddString("k", id)
            .AddString("v", "")
            .AddInt("ct", 0)
            .AddString("uc", "")
            .AddString("akc", "")
            .AddInt("os", 0);
        requestItems_.push_back(item.Finish());
        array.AddItem(requestItems_.back());
    }
    std::vector<std::string>().swap(requestItems_);
    return DeleteAliasesFromApi(array.Finish(), user);
}

int32_t AliasesClient::RemoveApartmentKey(const std::string& id, const std::string& key,
                                          const std::string& user) {
    ItemsLookup found = FilterAliases(key, 1);
    if (!found.answered) {
        return API_ERROR_INTERNAL;
    }
    if (found.empty()) {
        return API_ERROR_APARTMENT_RFID_NOT_FOUND;
    }
    std::string k, v;
    found[0].GetString("k", k);
    if (!id.empty() && k != id) {
        return API_ERROR_APARTMENT_RFID_MISMATCH;
    }
    // Gone once a lookup no longer finds it anywhere.
    auto gone = [this, &key] {
        const ItemsLookup left = FilterAliases(key, 1);
        return left.answered && left.empty();
    };
    found[0].GetString("v", v);
    if (!v.empty()) {
        RequestParams changed = found[0];
        changed.SetIfPresent("akc", "\"\"");
        return UpdateAliasRecord(AliasItemToJson(found[0]), AliasItemToJson(changed), user, gone)
                   ? 0
                   : API_ERROR_INTERNAL;
    }
    return DeleteAliasItems(found, user, gone) ? 0 : API_ERROR_INTERNAL;
}

int32_t AliasesClient::RemoveApartmentCode(const std::string& id, const std::string& code,
                                           const std::string& user) {
    ItemsLookup found = FilterAliases(code, 2);
    if (!found.answered) {
        return API_ERROR_INTERNAL;
    }
    if (found.empty()) {
        return API_ERROR_APARTMENT_CODE_NOT_FOUND;
    }
    std::string k, v;
    found[0].GetString("k", k);
    if (!id.empty() && k != id) {
        return API_ERROR_APARTMENT_CODE_MISMATCH;
    }
    // Gone once a lookup no longer finds it anywhere.
    auto gone = [this, &code] {
        const ItemsLookup left = FilterAliases(code, 2);
        return left.answered && left.empty();
    };
    found[0].GetString("v", v);
    if (!v.empty()) {
        RequestParams changed = found[0];
        changed.SetIfPresent("uc", "\"\"");
        return UpdateAliasRecord(AliasItemToJson(found[0]), AliasItemToJson(changed), user, gone)
                   ? 0
                   : API_ERROR_INTERNAL;
    }
    return DeleteAliasItems(found, user, gone) ? 0 : API_ERROR_INTERNAL;
}

// Lookups

AliasesClient::ItemsLookup AliasesClient::FilterAliases(const std::string& value, int32_t kind) {
    const RequestTurn::Hold turn = turn_.Take();
    const TopicId topics[] = {TOPIC_ALIASES_FILTER_ALIAS, TOPIC_ALIASES_FILTER_ACCESSKEY,
                              TOPIC_ALIASES_FILTER_UNLOCKCODE};
    if (kind < 0 || kind > 2) {
        return {};
    }
    JsonStringBuilder json;
    json.AddString("filterValue", value);
    const std::string reply =
        Request(filteredSlot_, Topic(topics[kind]), json.Finish(), waits_.filterMs);
    // Only an object with its list is an answer; anything else found nothing and knows nothing.
    RequestParams answer;
    std::vector<RequestParams> items;
    if (reply.empty() || !answer.Parse(reply) || answer.Has("") ||
        !answer.GetObjectArray("list", items)) {
        ++unansweredLookups_;
        return {};
    }
    for (const RequestParams& item : items) {
        if (!CarriesFilterValue(item, value, kind)) {
            ++unansweredLookups_;
            return {};
        }
    }
    return ItemsLookup(std::move(items), true);
}

std::vector<ApiAlias> AliasesClient::FindAliasesByKey(const std::string& id) {
    std::vector<ApiAlias> aliases;
    for (const RequestParams& params : FilterAliases(id, 0)) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            MergeAliasItem(aliases, item);
        }
    }
    return aliases;
}

DirectoryLookup<ApiAlias> AliasesClient::GetApartment(const std::string& id) {
    const ItemsLookup found = FilterAliases(id, 0);
    std::vector<ApiAlias> merged;
    for (const RequestParams& params : found) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            MergeAliasItem(merged, item);
        }
    }
    DirectoryLookup<ApiAlias> result(ApiAlias(), found.answered);
    for (const ApiAlias& alias : merged) {
        if (alias.key == id) {
            static_cast<ApiAlias&>(result) = alias;
            break;
        }
    }
    return result;
}

std::vector<AccessKeyRecord> AliasesClient::FindAccessKey(const std::string& key) {
    std::vector<AccessKeyRecord> keys;
    for (const RequestParams& params : FilterAliases(key, 1)) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            keys.push_back(AccessKeyRecord::FromItem(item));
        }
    }
    return keys;
}

DirectoryLookup<AccessKeyRecord> AliasesClient::GetAccessKeyRecords(const std::string& key) {
    const ItemsLookup found = FilterAliases(key, 1);
    for (const RequestParams& params : found) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            return DirectoryLookup<AccessKeyRecord>(AccessKeyRecord::FromItem(item), true);
        }
    }
    return DirectoryLookup<AccessKeyRecord>(AccessKeyRecord(), found.answered);
}

std::vector<UnlockCodeRecord> AliasesClient::FindUnlockCode(const std::string& code) {
    std::vector<UnlockCodeRecord> codes;
    for (const RequestParams& params : FilterAliases(code, 2)) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            codes.push_back(UnlockCodeRecord::FromItem(item));
        }
    }
    return codes;
}

DirectoryLookup<UnlockCodeRecord> AliasesClient::GetUnlockCodeRecords(const std::string& code) {
    const ItemsLookup found = FilterAliases(code, 2);
    for (const RequestParams& params : found) {
        AliasItem item;
        if (ReadAliasItem(params, item) && item.uc == code) {
            return DirectoryLookup<UnlockCodeRecord>(UnlockCodeRecord::FromItem(item), true);
        }
    }
    return DirectoryLookup<UnlockCodeRecord>(UnlockCodeRecord(), found.answered);
}

DirectoryLookup<RequestParams> AliasesClient::RetrieveAliasSettings(const ApiAlias& alias) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder json;
    json.AddString("k", alias.key)
        .AddString("v", JoinAliasValue(alias.sipNumber, alias.analogNumber, alias.callType))
        .AddInt("ct", alias.callType)
        .AddNull("uc")
        .AddNull("akc")
        .AddInt("os", 0)
        .AddInt("dtuc", 0);
    const std::string reply = Request(settingsSlot_, Topic(TOPIC_ALIASES_SETTINGS_RETRIEVE),
                                      json.Finish(), waits_.settingsMs);
    if (reply.empty()) {
        ++unansweredLookups_;
        return {};
    }
    // A set that came broken is an answer without a set, read as no set.
    RequestParams answer;
    if (!answer.Parse(reply) || answer.Has("")) {
        answer.values.clear();
    }
    return DirectoryLookup<RequestParams>(std::move(answer), true);
}

// Page walks

// An unanswered page, a page that ends the list short of its total, or a cap reached before the
// total leaves the walk part-way: false.
bool AliasesClient::ForEachPage(const char* topic, ReplySlot& slot, const ItemCallback& callback) {
    const RequestTurn::Hold turn = turn_.Take();
    int64_t received = 0;
    int64_t total = 0;
    bool last = false;
    for (int32_t requests = 0; requests < kMaxPageRequests; ++requests) {
        const std::string reply = Request(slot, topic, PagePayload(received), waits_.pageMs);
        if (reply.empty()) {
            return false;
        }
        walkedBytes_ += reply.size();
        RequestParams page;
        bool counted = false;
        if (page.Parse(reply) && !page.Has("")) {
            int32_t pageTotal = 0;
            if (page.GetInt("total", pageTotal)) {
                total = pageTotal;
                counted = true;
            }
        }
        const std::vector<RequestParams> items = ParseAliasListReply(reply);
        if (items.empty()) {
            return counted && received >= total;
        }
        received += static_cast<int64_t>(items.size());
        for (const RequestParams& item : items) {
            last = callback(item);
        }
        if (received >= total || !last) {
            return true;
        }
    }
    return false;
}

bool AliasesClient::ForEachAliasPage(const ItemCallback& callback) {
    return ForEachPage(Topic(TOPIC_ALIASES_LIST_RETRIEVE), listSlot_, callback);
}

bool AliasesClient::ForEachAliasSettingsPage(const ItemCallback& callback) {
    return ForEachPage(Topic(TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE), settingsListSlot_, callback);
}

// Pages are asked for by offset: a record added or deleted between two pages shifts the ones
// after it, so a listing during which the directory announced a change is walked again (a few
// times at most) to give one state of the directory, not a mix of two. When even the last walk
// saw a change, the listing may lack records or hold one twice: it is not whole.
bool AliasesClient::WalkWhole(const std::function<bool()>& walk) {
    const RequestTurn::Hold turn = turn_.Take();
    bool whole = false;
    walkedBytes_ = 0;
    for (int32_t walks = 0; walks < kMaxWalks; ++walks) {
        const uint64_t before = changeNotices_.load();
        whole = walk();
        if (changeNotices_.load() == before) {
            break;
        }
        whole = false;
    }
    // The pages went through the heap (and the broker thread's) whatever the answer's size.
    if (walkedBytes_ >= kTrimAfterWalkBytes) {
        HttpListener::TrimAfterAnswer();
    }
    return whole;
}

std::vector<ApiAlias> AliasesClient::LoadAllAliases() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        aliases_.clear();
        aliasIndex_.clear();
        return ForEachAliasPage([this](const RequestParams& item) { return CollectAlias(item); });
    });
    std::vector<ApiAlias> loaded;
    loaded.swap(aliases_);
    std::unordered_map<std::string, size_t>().swap(aliasIndex_);
    return loaded;
}

std::vector<AccessKeyRecord> AliasesClient::LoadAllAccessKeys() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        accessKeys_.clear();
        return ForEachAliasPage(
            [this](const RequestParams& item) { return CollectAccessKey(item); });
    });
    std::vector<AccessKeyRecord> loaded;
    loaded.swap(accessKeys_);
    return loaded;
}

std::vector<UnlockCodeRecord> AliasesClient::LoadAllUnlockCodes() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        unlockCodes_.clear();
        return ForEachAliasPage(
            [this](const RequestParams& item) { return CollectUnlockCode(item); });
    });
    std::vector<UnlockCodeRecord> loaded;
    loaded.swap(unlockCodes_);
    return loaded;
}

std::map<std::string, ApiAliasSettings> AliasesClient::LoadAllAliasSettings() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        aliasSettings_.clear();
        return ForEachAliasSettingsPage(
            [this](const RequestParams& item) { return CollectAliasSettings(item); });
    });
    std::map<std::string, ApiAliasSettings> loaded;
    loaded.swap(aliasSettings_);
    return loaded;
}

bool AliasesClient::CollectAlias(const RequestParams& params) {
    const RequestTurn::Hold turn = turn_.Take();
    AliasItem item;
    if (ReadAliasItem(params, item)) {
        if (aliasIndex_.size() != aliases_.size()) {
            aliasIndex_.clear();
            for (size_t i = 0; i < aliases_.size(); ++i) {
                aliasIndex_.emplace(aliases_[i].key, i);
            }
        }
        MergeAliasItem(aliases_, aliasIndex_, item);
    }
    return true;
}

bool AliasesClient::CollectAccessKey(const RequestParams& params) {
    const RequestTurn::Hold turn = turn_.Take();
    AliasItem item;
    if (ReadAliasItem(params, item)) {
        accessKeys_.push_back(AccessKeyRecord::FromItem(item));
    }
    return true;
}

bool AliasesClient::CollectUnlockCode(const RequestParams& params) {
    const RequestTurn::Hold turn = turn_.Take();
    AliasItem item;
    if (ReadAliasItem(params, item)) {
        unlockCodes_.push_back(UnlockCodeRecord::FromItem(item));
    }
    return true;
}

bool AliasesClient::CollectAliasSettings(const RequestParams& item) {
    const RequestTurn::Hold turn = turn_.Take();
    ApiAliasSettings record;
    if (record.FromItem(item)) {
        aliasSettings_.emplace(record.k, record);
    }
    return true;
}

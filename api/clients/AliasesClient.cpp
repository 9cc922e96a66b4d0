// The client's core: its topics, the broker callback, one request and the wait for a change's
// notice, and the batches large changes go out in. The other parts: adds (AliasesClientAdds.cpp),
// updates and deletes (AliasesClientChanges.cpp), look-ups (AliasesClientLookups.cpp), page walks
// (AliasesClientPages.cpp), handset lines (AliasesClientLine.cpp), call buttons
// (AliasesClientButtons.cpp).
#include "api/clients/AliasesClient.h"

#include <cstring>
#include <utility>

#include "api/clients/ChangeEnvelope.h"
#include "api/clients/DirectoryLines.h"
#include "api/clients/UnconfirmedChange.h"
#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"

namespace {

using directory_lines::Contains;
using directory_lines::kDirectoryLogMark;
using directory_lines::kLimitWarning;
using directory_lines::kNotStoredText;
using directory_lines::kSettingsStoredText;

}  // namespace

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
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        // Only the lines the intercom wrote while it took the change sent last judge it.
        if (tag != logTag_) {
            return;
        }
        // A later line (records also dropped as not unique) must not hide that the directory
        // was full.
        if (Contains(text, kLimitWarning)) {
            limitLogText_ = text;
        }
        refused = Contains(text, kNotStoredText);
        notStored_ = notStored_ || refused;
        lastLogText_ = text;
    }
    // A change the directory could not store gets no notice: its refusal ends the wait for one
    // (it carries the change's tag, as the notice would).
    if (refused) {
        listChangedSlot_.Put(text);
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
        notStored_ = false;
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
    bool notStored = false;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        notStored = notStored_;
    }
    if (notStored) {
        UnconfirmedChange::NoteNotStored();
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

// The client's core: its topics, the broker callback, one request and the wait for a change's
// verdict, and the batches large changes go out in. The other parts: adds (AliasesClientAdds.cpp),
// updates and deletes (AliasesClientChanges.cpp), look-ups (AliasesClientLookups.cpp), page walks
// (AliasesClientPages.cpp), handset lines (AliasesClientLine.cpp), call buttons
// (AliasesClientButtons.cpp).
#include "api/clients/AliasesClient.h"

#include <cstring>
#include <utility>

#include "api/clients/ChangeEnvelope.h"
#include "api/server/ApiErrors.h"
#include "common/payloads/DirectoryVerdictModel.h"
#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

AliasesClient::AliasesClient(std::shared_ptr<MqttConnection> connection, Waits waits)
    : connection_(std::move(connection)), waits_(waits) {
    for (TopicId id :
         {TOPIC_ALIASES_LIST, TOPIC_ALIASES_LIST_FILTERED, TOPIC_ALIASES_LIST_CHANGED,
          TOPIC_ALIASES_CHANGE_VERDICT, TOPIC_ALIASES_SETTINGS, TOPIC_ALIASES_SETTINGS_LIST,
          TOPIC_DEVICE_UKD_STATUS, TOPIC_DEVICE_LINE_VOLTAGE_STATUS}) {
        topics_.insert(Topic(id));
    }
    // Registration comes after the topics are filled in, since messages can reach OnMessage from
    // the broker's thread once the handler is known.
    connection_->AddHandler(this);
}

AliasesClient::~AliasesClient() {
    // The handler is removed while the slots still exist; members are destroyed only after this
    // body has run.
    connection_->RemoveHandler(this);
}

// Sorts each message into the slot its waiting request reads, and gives 0 whatever came. It runs
// on the broker's thread and takes no turn: a request holds its turn while it waits for exactly
// this delivery.
int AliasesClient::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return 0;
    }
    // The payload is taken by its length, not up to a terminator; a null payload or a length of
    // zero or less becomes an empty text.
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    auto is = [topic](TopicId id) { return std::strcmp(topic, Topic(id)) == 0; };
    if (is(TOPIC_ALIASES_LIST)) {
        listSlot_.Put(text);
    } else if (is(TOPIC_ALIASES_CHANGE_VERDICT)) {
        verdictSlot_.Put(text);
    } else if (is(TOPIC_ALIASES_LIST_CHANGED)) {
        // A notice is only counted, as its content does not matter: a walk can compare the counter
        // before and after itself.
        ++changeNotices_;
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
        // On this topic an empty message marks a handset status, kept as the whole JSON text;
        // otherwise only the message goes on, to whoever waits for a line check.
        if (is(TOPIC_DEVICE_UKD_STATUS)) {
            if (message.empty()) {
                handsetStatusSlot_.Put(text);
            } else {
                lineMessageSlot_.Put(message);
            }
        } else if (!message.empty()) {
            // All five words must occur for the text to count as a line message. One with
            // "apartment", "line", "voltage" and "status" but no "settings" goes to the voltage
            // slot as the whole JSON text.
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

// Taking the turn keeps the read from falling into the middle of another thread's request.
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

std::string AliasesClient::Request(ReplySlot& slot, const char* topic, const std::string& payload,
                                   int32_t waitMs) {
    // The slot is opened before publishing, so an answer that comes back at once is not missed;
    // the tag stays in force until the wait is over.
    const TagScope tag(slot.Open());
    // Not sent: no answer can come.
    if (connection_->Publish(topic, payload.c_str(), 0) != 0) {
        return "";
    }
    return slot.Wait(waitMs);
}

// The three special results are negative and so stay apart from API codes; a positive code such as
// 12 comes out as kFailed.
DirectoryOutcome AliasesClient::OutcomeOf(int32_t result) {
    switch (result) {
        case 0:
            return DirectoryOutcome::kDone;
        case kUnconfirmed:
            return DirectoryOutcome::kUnconfirmed;
        case kDirectoryFull:
            return DirectoryOutcome::kFull;
        case kNotStored:
            return DirectoryOutcome::kNotStored;
        default:
            return DirectoryOutcome::kFailed;
    }
}

// For failures only: kDone would fall into the default and be reported as an internal error, as
// kFull and kFailed are.
int32_t AliasesClient::FailureCode(DirectoryOutcome outcome) {
    switch (outcome) {
        case DirectoryOutcome::kUnconfirmed:
            return kUnconfirmed;
        case DirectoryOutcome::kNotStored:
            return kNotStored;
        default:
            return API_ERROR_INTERNAL;
    }
}

AliasesClient::Verdict AliasesClient::Change(const char* topic, const std::string& payload,
                                             int32_t waitMs) {
    // The outcome starts as kFailed, which is what the early returns for an unsent change and an
    // unreadable verdict hand back.
    Verdict verdict;
    std::string text;
    {
        const TagScope tag(verdictSlot_.Open());
        // Not sent: no verdict can come.
        if (connection_->Publish(topic, payload.c_str(), 0) != 0) {
            return verdict;
        }
        text = verdictSlot_.Wait(waitMs);
    }
    // Silence is kept apart from failure, because the directory may still carry out a change that
    // was published.
    if (text.empty()) {
        verdict.outcome = DirectoryOutcome::kUnconfirmed;
        return verdict;
    }
    DirectoryVerdictModel model;
    DirectoryVerdict said = DirectoryVerdict::kTaken;
    if (!model.FromJsonString(text.c_str(), static_cast<int>(text.size())) || !model.Read(said)) {
        return verdict;
    }
    // Any other readable verdict counts as kDone, even with items left out, so callers that need
    // every item stored must look at the counts as well.
    verdict.outcome = said == DirectoryVerdict::kNotStored ? DirectoryOutcome::kNotStored
                      : said == DirectoryVerdict::kFull    ? DirectoryOutcome::kFull
                                                           : DirectoryOutcome::kDone;
    verdict.changed = model.changed->value;
    verdict.overLimit = model.overLimit->value;
    verdict.nonUnique = model.nonUnique->value;
    verdict.leftOut = model.leftOut->value;
    return verdict;
}

DirectoryOutcome AliasesClient::OneChanged(const Verdict& verdict) {
    if (verdict.outcome != DirectoryOutcome::kDone) {
        return verdict.outcome;
    }
    // Being taken is not enough for a single record: changed 0 means nothing matched, and changed
    // 1 with leftOut 1 is a failure too.
    return verdict.changed > 0 && verdict.leftOut == 0 ? DirectoryOutcome::kDone
                                                       : DirectoryOutcome::kFailed;
}

std::string AliasesClient::Envelope(const std::string& user, const std::string& settings) const {
    return ChangeEnvelope(user, settings);
}

std::vector<AliasesClient::ItemBatch> AliasesClient::Batches(const std::vector<std::string>& items,
                                                             TopicId topic,
                                                             const std::string& user) const {
    // The envelope around an empty array, then each item and its comma.
    const size_t limit = static_cast<size_t>(MessageSizeLimits::ForTopic(Topic(topic)));
    // The user's name is part of the envelope, so a longer name leaves less room for items. The
    // array's brackets are already counted here.
    const size_t frame = Envelope(user, "[]").size();
    std::vector<ItemBatch> batches;
    std::string array;
    size_t bytes = frame;
    size_t count = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // With a limit of 100, a frame of 40 and items of 30 bytes, the first item makes 70; the
        // second would make 101 with its comma, so it opens a new batch. An item too large for the
        // limit by itself still goes out, alone.
        if (!array.empty() && (bytes + 1 + items[i].size() > limit || count == kBatchItems)) {
            // Item i has not been added yet, so the batch being closed ends at i - 1.
            batches.push_back({"[" + array + "]", i - 1});
            array.clear();
            bytes = frame;
            count = 0;
        }
        ++count;
        // The size is updated before the array, because both lines use array.empty() to tell
        // whether a comma is due.
        bytes += (array.empty() ? 0 : 1) + items[i].size();
        array += (array.empty() ? "" : ",") + items[i];
    }
    // Closes the last open batch. Without items it gives "[]" with place 0, and the size is tested
    // first so that size() - 1 cannot wrap around.
    if (!array.empty() || batches.empty()) {
        batches.push_back({"[" + array + "]", items.empty() ? 0 : items.size() - 1});
    }
    return batches;
}

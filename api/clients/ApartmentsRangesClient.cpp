/*
 * Reads the intercom's apartment ranges over the broker and changes them, turning each outcome
 * into a result code. Requests go out under a tag from a reply slot; OnMessage fills the slots and
 * the last matching log line, and the requesting thread waits on the slot. Update and Delete first
 * walk the list, so that the intercom gets the range exactly as it stores it. RequestTurn is taken
 * again by nested calls, so it has to admit the thread that already holds it, while the log line
 * and its tag have their own mutex.
 */
#include "api/clients/ApartmentsRangesClient.h"

#include <cstring>
#include <utility>

#include "api/converters/AliasRecords.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/PagingModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"
#include "storage/ApartmentsRange.h"

namespace {

// Searched for inside the log line, so Add recognises a duplicate only while this text matches the
// intercom's wording exactly.
constexpr const char* kRangeExistsText = "[E] ApartmentsRangesList::Add. already exists";
// Lines of any other matter or program say nothing about a range change.
constexpr const char* kRangeLogMark = "ApartmentsRange";

}  // namespace

bool ApiApartmentsRange::IsValidHouse(const std::string& text) {
    return !text.empty() && text.size() <= 4;
}

// Runs the range through the broker JSON into the storage class, so the checks see the values as
// that class holds them. The first failing check names the member; with several bad members only
// the earliest is reported.
std::string ApiApartmentsRange::RefusedMember() const {
    ApartmentsRange probe;
    const std::string json = ToMqttJson();
    if (!IsValidHouse(house) ||
        !probe.FromJsonString(json.c_str(), static_cast<int>(json.size()))) {
        return "house";
    }
    probe.Trim();
    const ApartmentsRangeFields& f = probe.fields;
    // The length check saw the house before Trim, so emptiness is tested again on what is left.
    if (probe.House()[0] == '\0') {
        return "house";
    }
    // Equal numbers pass as a range of one: 5 to 5 is taken, 5 to 4 is refused.
    if (probe.End() < probe.Start()) {
        return "end_number";
    }
    // The call number needs four Y in a row somewhere: "12YYYY" passes, "12YYY" does not.
    if (f.call->wasCut || std::strstr(probe.Call(), "YYYY") == nullptr) {
        return "call_number";
    }
    if (f.adr->wasCut) {
        return "address";
    }
    return std::string();
}

std::string ApiApartmentsRange::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddString("house", house)
        .AddString("adr", address)
        .AddUInt("start", startNumber)
        .AddUInt("end", endNumber)
        .AddString("call", callNumber)
        .AddInt("os", static_cast<int32_t>(NumberListToMask(doorAccess)))
        .AddInt("ct", callType);
    return json.Finish();
}

std::string ApiApartmentsRange::ToRestJson() const {
    JsonStringBuilder doors(true);
    doors.AddIntItemsFrom(doorAccess);
    JsonStringBuilder json;
    json.AddString("house", house)
        .AddString("address", address)
        .AddUInt("start_number", startNumber)
        .AddUInt("end_number", endNumber)
        .AddString("call_number", callNumber)
        .AddString("call_type", CallTypeToText(callType))
        .AddRawValue("door_access", doors.Finish());
    return json.Finish();
}

// Reading stops at the first member that fails, leaving the earlier ones already overwritten, so a
// caller must drop the object on false.
bool ApiApartmentsRange::FromMqttJson(const RequestParams& item) {
    int32_t mask = 0;
    if (!item.GetString("house", house) || !item.GetString("adr", address) ||
        !item.GetUInt("start", startNumber) || !item.GetUInt("end", endNumber) ||
        !item.GetString("call", callNumber) || !item.GetInt("ct", callType) ||
        !item.GetInt("os", mask)) {
        return false;
    }
    doorAccess = MaskToNumberList(mask);
    return true;
}

ApartmentsRangesClient::ApartmentsRangesClient(std::shared_ptr<MqttConnection> connection,
                                               Waits waits)
    : connection_(std::move(connection)), waits_(waits) {
    // The topics are filled in before AddHandler hands this object to the connection.
    for (TopicId id :
         {TOPIC_APART_RANGES_LIST, TOPIC_APART_RANGES_LIST_CHANGED, TOPIC_DEVICE_ANSWERS}) {
        topics_.insert(Topic(id));
    }
    connection_->AddHandler(this);
}

ApartmentsRangesClient::~ApartmentsRangesClient() {
    connection_->RemoveHandler(this);
}

int ApartmentsRangesClient::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return 0;
    }
    // The text is built from the given length, not up to a terminator; a null payload or a length
    // of zero or less gives an empty text, which the waiting side takes for silence.
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    auto is = [topic](TopicId id) { return std::strcmp(topic, Topic(id)) == 0; };
    if (is(TOPIC_APART_RANGES_LIST)) {
        listSlot_.Put(text);
    } else if (is(TOPIC_APART_RANGES_LIST_CHANGED)) {
        changedSlot_.Put(text);
    } else if (is(TOPIC_DEVICE_ANSWERS) && text.find(kRangeLogMark) != std::string::npos) {
        const MqttTag tag = MqttCurrentTag();
        std::lock_guard<std::mutex> lock(logMutex_);
        // Only a line written while the intercom took the change sent last speaks of it.
        if (tag == logTag_) {
            // A later line of the same change replaces the earlier one, so only the last is
            // judged.
            lastLogLine_ = std::move(text);
        }
    }
    return 0;
}

// An unanswered page, a page that ends the list short of its total, or the cap reached before
// the total leaves the walk part-way: false.
bool ApartmentsRangesClient::RequestPages(
    const std::function<bool(const RequestParams&)>& callback) {
    const RequestTurn::Hold turn = turn_.Take();
    int32_t offset = 0;
    bool lastResult = false;
    for (int32_t requests = 0; requests < kMaxPageRequests; ++requests) {
        PagingModel request(offset, kPageSize);
        {
            // The slot is opened before the publish, so even a very quick reply finds it ready.
            // The scope closes before the wait, keeping the tag on this one publish.
            const TagScope tag(listSlot_.Open());
            connection_->Publish(Topic(TOPIC_APART_RANGES_LIST_RETRIEVE), JsonText(request).c_str(),
                                 0);
        }
        const std::string answer = listSlot_.Wait(waits_.pageMs);
        if (answer.empty()) {
            return false;
        }
        RequestParams page;
        page.Parse(answer);
        int32_t total = 0;
        const bool counted = page.GetInt("total", total);
        if (counted) {
            total_ = total;
        }
        const std::vector<RequestParams> items = page.GetObjectVector("list");
        // An empty page is a whole walk only when the total is reached: 0 of 0 is an empty list,
        // 20 of 25 is a broken one.
        if (items.empty()) {
            return counted && offset >= total_;
        }
        // Moves on by the items received, not by kPageSize, so a short page of 7 after 10 makes
        // the next request start at 17.
        offset += static_cast<int32_t>(items.size());
        // The callback gets every item of the page even after returning false; only its result for
        // the last item decides whether to go on.
        for (const RequestParams& item : items) {
            lastResult = callback(item);
        }
        if (offset >= total_ || !lastResult) {
            return true;
        }
    }
    // With full pages the cap lies at 101 * 10 = 1010 ranges.
    return false;
}

std::vector<ApiApartmentsRange> ApartmentsRangesClient::RetrieveAll() {
    const RequestTurn::Hold turn = turn_.Take();
    std::vector<ApiApartmentsRange> ranges;
    // Items that cannot be read are left out without making the walk part-way: wholeness speaks of
    // the paging alone.
    walkWhole_ = RequestPages([&ranges](const RequestParams& item) {
        ApiApartmentsRange range;
        if (range.FromMqttJson(item)) {
            ranges.push_back(std::move(range));
        }
        return true;
    });
    return ranges;
}

bool ApartmentsRangesClient::WalkWasWhole() const {
    const RequestTurn::Hold turn = turn_.Take();
    return walkWhole_;
}

// An empty result can also come from a walk that broke off; WalkWasWhole tells the two apart if
// the caller holds the turn across both calls.
ApiApartmentsRange ApartmentsRangesClient::Find(const std::string& house, uint32_t start,
                                                uint32_t end) {
    const RequestTurn::Hold turn = turn_.Take();
    for (const ApiApartmentsRange& range : RetrieveAll()) {
        if (range.SameRange(house, start, end)) {
            return range;
        }
    }
    return ApiApartmentsRange();
}

SettingsVerdict::Kind ApartmentsRangesClient::RequestChange(const char* topic,
                                                            const std::string& payload,
                                                            int32_t waitMs, std::string& logLine) {
    const RequestTurn::Hold turn = turn_.Take();
    const MqttTag tag = changedSlot_.Open();
    {
        // Cleared and retagged before the publish, so a line left by an earlier change cannot be
        // counted against this one.
        std::lock_guard<std::mutex> lock(logMutex_);
        lastLogLine_.clear();
        logTag_ = tag;
    }
    {
        const TagScope scope(tag);
        if (connection_->Publish(topic, payload.c_str(), 0) != 0) {
            return SettingsVerdict::kNotSent;
        }
    }
    // Silence is no success: the intercom answers every change it has gone through.
    const bool noticed = !changedSlot_.Wait(waitMs).empty();
    std::lock_guard<std::mutex> lock(logMutex_);
    logLine = lastLogLine_;
    if (noticed) {
        return SettingsVerdict::kTaken;
    }
    // An error line the intercom wrote while it took this change is its refusal, not silence.
    return logLine.find("[E]") == std::string::npos ? SettingsVerdict::kNoVerdict
                                                    : SettingsVerdict::kRefused;
}

// Even a noticed change counts as failed if a range line came with it.
int32_t ApartmentsRangesClient::Judged(SettingsVerdict::Kind kind, const std::string& logLine) {
    if (kind == SettingsVerdict::kNoVerdict) {
        return kChangeUnconfirmed;
    }
    return kind == SettingsVerdict::kTaken && logLine.empty() ? 0 : API_ERROR_INTERNAL;
}

int32_t ApartmentsRangesClient::Add(const ApiApartmentsRange& range) {
    std::string logLine;
    const SettingsVerdict::Kind kind = RequestChange(
        Topic(TOPIC_APART_RANGES_ADD), "[" + range.ToMqttJson() + "]", waits_.changeMs, logLine);
    // Tested before Judged, which would turn the duplicate into the general internal error.
    if (kind == SettingsVerdict::kTaken && logLine.find(kRangeExistsText) != std::string::npos) {
        return API_ERROR_RANGE_EXISTS;
    }
    return Judged(kind, logLine);
}

// The stored range is found by house and both numbers, so this changes only the other members; a
// range not found and a walk that failed give the same error.
int32_t ApartmentsRangesClient::Update(const ApiApartmentsRange& range) {
    const RequestTurn::Hold turn = turn_.Take();
    for (const ApiApartmentsRange& stored : RetrieveAll()) {
        if (stored.SameRange(range.house, range.startNumber, range.endNumber)) {
            return PublishUpdate(stored.ToMqttJson(), range.ToMqttJson());
        }
    }
    return API_ERROR_INTERNAL;
}

// Both arguments go in raw and must already be finished JSON objects.
int32_t ApartmentsRangesClient::PublishUpdate(const std::string& oldRange,
                                              const std::string& newRange) {
    JsonStringBuilder json;
    json.AddRawValue("old", oldRange).AddRawValue("new", newRange);
    std::string logLine;
    const SettingsVerdict::Kind kind =
        RequestChange(Topic(TOPIC_APART_RANGES_UPDATE), json.Finish(), waits_.updateMs, logLine);
    return Judged(kind, logLine);
}

int32_t ApartmentsRangesClient::Delete(const std::string& house, uint32_t start, uint32_t end) {
    const RequestTurn::Hold turn = turn_.Take();
    for (const ApiApartmentsRange& stored : RetrieveAll()) {
        if (stored.SameRange(house, start, end)) {
            std::string logLine;
            // A delete the intercom did not store is no missing range.
            const SettingsVerdict::Kind kind =
                RequestChange(Topic(TOPIC_APART_RANGES_DELETE), "[" + stored.ToMqttJson() + "]",
                              waits_.changeMs, logLine);
            return Judged(kind, logLine);
        }
    }
    // Only a whole walk proves the range absent; after a part-way one it may sit on a page that
    // never came.
    return walkWhole_ ? kRangeMissing : API_ERROR_INTERNAL;
}

int32_t ApartmentsRangesClient::DeleteAll() {
    const RequestTurn::Hold turn = turn_.Take();
    // One page refreshes the total the intercom holds now.
    RequestPages([](const RequestParams&) { return false; });
    return PublishDeleteAll(total_);
}

// Judged by the notice alone: log lines are not consulted, and silence gives kChangeUnconfirmed.
int32_t ApartmentsRangesClient::PublishDeleteAll(int32_t total) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder json;
    json.AddInt("total", total);
    {
        const TagScope tag(changedSlot_.Open());
        if (connection_->Publish(Topic(TOPIC_APART_RANGES_DELETE_ALL), json.Finish().c_str(), 0) !=
            0) {
            return API_ERROR_INTERNAL;
        }
    }
    return changedSlot_.Wait(waits_.deleteAllMs).empty() ? kChangeUnconfirmed : 0;
}

// The REST side's way into the intercom's apartment ranges: one range with its broker and REST
// forms, and the client that pages through the intercom's list and sends its changes, judged by
// the list-changed notice and the range list's error lines on the intercom's answer topic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/clients/ReplySlot.h"
#include "api/clients/RequestTurn.h"
#include "api/clients/SettingsVerdict.h"
#include "api/server/RequestParams.h"
#include "common/runtime/MqttHandler.h"

class MqttConnection;

class ApiApartmentsRange {
public:
    // 1 to 4 bytes.
    static bool IsValidHouse(const std::string& text);

    // The REST key of the first member the intercom's range rules refuse (the range read as it
    // reads one); "" when it takes the range.
    std::string RefusedMember() const;
    std::string ToMqttJson() const;
    std::string ToRestJson() const;
    // All seven broker members with their types; false otherwise.
    bool FromMqttJson(const RequestParams& item);
    // The same house text and both numbers.
    bool SameRange(const std::string& otherHouse, uint32_t start, uint32_t end) const {
        return house == otherHouse && startNumber == start && endNumber == end;
    }

    std::string house;
    std::string address;
    uint32_t startNumber = 0;
    uint32_t endNumber = 0;
    std::string callNumber;
    int32_t callType = 0;
    std::vector<int32_t> doorAccess;
};

// Time limits of the client's requests; tests shorten them.
struct ApartmentsRangesWaits {
    int32_t pageMs = 5000;
    int32_t changeMs = 5000;
    int32_t updateMs = 10000;
    int32_t deleteAllMs = 10000;
};

class ApartmentsRangesClient : public MqttHandler {
public:
    using Waits = ApartmentsRangesWaits;
    static constexpr int32_t kPageSize = 10;
    static constexpr int32_t kMaxPageRequests = 101;

    explicit ApartmentsRangesClient(std::shared_ptr<MqttConnection> connection,
                                    Waits waits = Waits());
    ~ApartmentsRangesClient() override;
    ApartmentsRangesClient(const ApartmentsRangesClient&) = delete;
    ApartmentsRangesClient& operator=(const ApartmentsRangesClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // The slots are shared: each request takes the turn itself, and a caller that reads what a
    // walk left (WalkWasWhole) or looks before it changes holds it across all.
    [[nodiscard]] RequestTurn::Hold TakeTurn() const { return turn_.Take(); }

    // Pages to the list's total or a callback that returns false; true when the walk is whole.
    bool RequestPages(const std::function<bool(const RequestParams&)>& callback);
    std::vector<ApiApartmentsRange> RetrieveAll();
    // Whether the last RetrieveAll (also under Find, Update and Delete) saw every range.
    bool WalkWasWhole() const;
    // The stored range, or an empty one (empty house).
    ApiApartmentsRange Find(const std::string& house, uint32_t start, uint32_t end);
    // Each change gives 0, 8 (not sent, refused, or the walk before it failed), or
    // kChangeUnconfirmed when it went out and no notice came in time.
    // Add: also 35 (the range overlaps a stored one).
    int32_t Add(const ApiApartmentsRange& range);
    int32_t Update(const ApiApartmentsRange& range);
    int32_t PublishUpdate(const std::string& oldRange, const std::string& newRange);
    // Delete: also kRangeMissing (a whole walk did not find it).
    static constexpr int32_t kRangeMissing = 1;
    int32_t Delete(const std::string& house, uint32_t start, uint32_t end);
    int32_t DeleteAll();
    int32_t PublishDeleteAll(int32_t total);

private:
    // Publishes a change and waits for the notice: taken when it came, refused when the range
    // list wrote an error line instead, else not sent or no verdict. logLine: the range list's
    // last error line of the wait (empty when there was none).
    SettingsVerdict::Kind RequestChange(const char* topic, const std::string& payload,
                                        int32_t waitMs, std::string& logLine);
    // A change's result code: 0 only when taken without an error line.
    static int32_t Judged(SettingsVerdict::Kind kind, const std::string& logLine);

    std::shared_ptr<MqttConnection> connection_;
    Waits waits_;
    // The requests and what they leave (the total, the walk's wholeness); what the broker thread
    // fills (the slots, the log line) keeps its own lock.
    RequestTurn turn_;
    int32_t total_ = 0;
    bool walkWhole_ = false;
    ReplySlot listSlot_;
    ReplySlot changedSlot_;
    std::mutex logMutex_;
    std::string lastLogLine_;
    MqttTag logTag_ = 0;
};

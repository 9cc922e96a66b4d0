// The one SIP call coming into the panel: accepted, started, relayed to a handset line or picked
// up by the panel's own SIP instance.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class CallProcessingService;
class CallerAlias;
class GeneralSettingsService;
class MqttConnection;

class IncomingCallProcessing {
public:
    // A relayed or picked-up call older than this no longer blocks the panel.
    static constexpr int64_t kStateLifetimeMs = 1805001;
    enum State {
        kIdle = 0,
        kAccepting = 1,
        kStarted = 2,
        kRelayed = 3,
        kPickedUp = 4,
        kFailed = 5
    };
    using Clock = std::function<int64_t()>;

    IncomingCallProcessing(GeneralSettingsService& settings, MqttConnection& connection,
                           CallProcessingService& owner, Clock clock = Clock());
    // Waits for the alias searches it started.
    ~IncomingCallProcessing();
    IncomingCallProcessing(const IncomingCallProcessing&) = delete;
    IncomingCallProcessing& operator=(const IncomingCallProcessing&) = delete;

    void Accept(const char* alias, const char* endToEndId);
    void StartCall(const char* alias);
    void Stop(int reason);
    // Answers "busy" to a second caller; the call in progress goes on.
    void RejectBusy();
    // A refused start step: forgets a failed call without ending the one in progress.
    void Refuse();
    // Alias finder's thread; the record is only valid during the call.
    void FindCallerAlias(const CallerAlias* alias);

    bool IsAccepting() const;
    bool IsRelayedToLine() const;
    bool IsPickedUp() const;
    int GetState() const { return state_.load(); }
    void SetState(int state);

private:
    bool IsFresh(int state) const;
    int64_t Now() const;
    bool IsOwnNumber(const std::string& alias);
    bool ProxyToLine();
    void StartSearch(const std::string& alias);
    static void OnAliasFound(void* self, CallerAlias* alias);
    // Answers on "events/sip/incoming".
    void Answer(int state, const std::string& number, const std::string& id, int type, int reason,
                unsigned char proxyVolume);
    unsigned char ProxyVolumeOf(const std::string& key);

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    CallProcessingService& owner_;
    Clock clock_;
    std::atomic<int> state_{kIdle};
    std::atomic<int64_t> stateTime_{0};
    std::mutex searchesMutex_;
    std::condition_variable searchesDone_;
    int searches_ = 0;
};

// The dialler of the call processing service: collects what a visitor types or a remote command
// gives, checks unlock codes and places the legs that the number's alias asks for.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"

class CallProcessingService;
class CallerAliasSettings;
class GeneralSettingsService;
class MqttConnection;
class OneShotTimer;

class DialedNumberProcessing {
public:
    // Delays of the sequential call types 3..12, in that order.
    using Delays = std::array<uint32_t, 10>;
    static constexpr Delays kDefaultDelays = {10000, 20000, 30000, 60000, 120000,
                                              10000, 20000, 30000, 60000, 120000};
    static constexpr size_t kEntryMax = 85;
    static constexpr uint32_t kProcessDelayMs = 50;

    // The dial timer counts on clock.
    DialedNumberProcessing(MqttConnection& connection, CallProcessingService& owner,
                           GeneralSettingsService& settings, const Delays& delays = kDefaultDelays,
                           TimerClock& clock = TimerClock::Steady());
    ~DialedNumberProcessing();
    DialedNumberProcessing(const DialedNumberProcessing&) = delete;
    DialedNumberProcessing& operator=(const DialedNumberProcessing&) = delete;

    // Ends the dial timer's thread for good (a running Process completes); the owner's shutdown.
    void Close();
    // Forgets the entry and the call's legs.
    void Reset();
    // A whole number given by text (remote dial, SOS, concierge, line check).
    void DialText(const char* text, bool showTyping, bool check);
    // Typed text from the keypad.
    void Start(const char* text, bool incoming, bool check);
    // 1 when the call is over, 0 when another leg remains or was armed.
    int NextLeg(bool voipLegEnded);
    // The handset-line leg of an incoming SIP call relayed to the line.
    void MakeRs485UkdProxyCall(const char* key, const char* lineAddress, const char* number);
    // Dial timer thread.
    void Process();

    // True while the entry is a number or an unlock code.
    bool IsTyping() const { return numberEntry_.load() || codeEntry_.load(); }
    bool HasCodeEntry() const { return codeEntry_.load(); }
    void SetRemoteDial(bool remote) { remoteDial_.store(remote); }
    unsigned CurrentType() const { return currentType_.load(); }
    void SetCurrentType(unsigned type) { currentType_.store(type); }
    unsigned PendingType() const { return pendingType_.load(); }
    bool VoipLegPlaced() const { return voipLeg_.load(); }
    bool LineLegPlaced() const { return lineLeg_.load(); }
    std::string Apartment();
    std::string AliasValue();
    std::string GetEndToEndId();
    void SetEndToEndId(const char* id);

    // Splits an alias value at its first ';'; a part is valid with 1 to 84 characters.
    static bool FirstNumberOf(const std::string& value, std::string* out);
    static bool SecondNumberOf(const std::string& value, std::string* out);
    static int SecondNumberPosition(const std::string& value);

private:
    static void OnDialTimer(void* self);
    void ResetLocked();
    void CreateDialedNumberTimer(int64_t ms);
    void ShowPressedKeys(const std::string& text, bool code);
    void Submit(const std::string& text, bool check, bool incoming, bool typed);
    void CheckUnlockCode();
    bool TryGateMode(const std::string& number);
    void PlaceLegs(std::string number);
    void MakeSipCall(const std::string& alias, const std::string& number);
    void MakeSipLocalCall(const std::string& alias, const std::string& number);
    void MakeSipDualCall(const std::string& alias, const std::string& value);
    void MakeLineCall(const std::string& alias, const std::string& address,
                      const CallerAliasSettings& settings, const std::string& number);
    // Finds the line address by the "ukd" mode; false with the error text made.
    bool FindLineAddress(const std::string& number, std::string* address, std::string* error);
    // Looks up the apartment's line settings; false when the system values were kept.
    bool LookUpSettings(const std::string& key, CallerAliasSettings* settings);
    void ReportWrongNumber();
    void ReportAddressError(const std::string& error);
    void ClearEntryFlags();
    // Reports the state of a line check; the check itself belongs to the line checks.
    void ReportLineStatus(int status);
    // The line check's measurement of the line the alias's type would call.
    void CheckLine(unsigned type, const CallerAliasSettings& settings);
    std::string NewEndToEndId();
    void SetTexts(const std::string& apartment, const std::string& value);

    MqttConnection& connection_;
    CallProcessingService& owner_;
    GeneralSettingsService& settings_;
    const Delays delays_;

    // Held by Reset and the whole of Process.
    std::mutex mutex_;
    std::string entry_;

    // Read without the dialler's mutex by the call service and the SIP event handling.
    std::atomic<bool> numberEntry_{false};
    std::atomic<bool> codeEntry_{false};
    std::atomic<bool> complete_{false};
    std::atomic<bool> givenByText_{false};
    std::atomic<bool> remoteDial_{false};
    std::atomic<bool> voipLeg_{false};
    std::atomic<bool> lineLeg_{false};
    std::atomic<unsigned> currentType_{0};
    std::atomic<unsigned> pendingType_{0};

    // The texts other threads read; held only for a copy.
    std::mutex textsMutex_;
    std::string apartment_;
    std::string aliasValue_;
    std::string endToEndId_;

    OwnedTimer<OneShotTimer> timer_;
};

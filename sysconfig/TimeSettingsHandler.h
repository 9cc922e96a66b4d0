// Makes the system follow the time record: the zone file "/storage0/zoneinfo/localtime" (TZif
// version 2), the NTP daemon or the custom clock kept across restarts, and the day and night
// events; applies the record at start (Startup::Set) and on "settings/time/get". A section sent
// for a change is answered on "sysconfig/answers" under its tag: the zone file written or not.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "shared/settings/SettingsSet.h"

class MqttConnection;
class OneShotTimer;
class SettingsStorage;
class Timer;
class TimeSettingsModel;
class TimeSettingsStorage;

// The wall clock of the time handler: read, local time and set; tests put in their own so that
// the machine's clock is never set.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual time_t Now();
    virtual bool LocalTime(time_t time, struct tm* out);
    // Sets the real-time clock (DateTimeHelper::SetTime).
    virtual bool SetTime(long time);
};

// The timers of the handler; the system's values by default.
struct TimeWaits {
    uint32_t firstTickMs = 10000;
    uint32_t tickMs = 60000;
    uint32_t restartMs = 2500;
};

class TimeSettingsHandler : public MqttHandler {
public:
    // clock may be null (the system's); it must outlive the handler.
    TimeSettingsHandler(MqttConnection& connection, TimeSettingsStorage& store,
                        SettingsStorage& settings, WallClock* clock = nullptr,
                        const TimeWaits& waits = {});
    ~TimeSettingsHandler() override;
    TimeSettingsHandler(const TimeSettingsHandler&) = delete;
    TimeSettingsHandler& operator=(const TimeSettingsHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    // Says, kept on its answer topic, that it answers for the sections it applies.
    void OnConnected() override;

    // The start-up apply: zone, custom date or NTP, then the day/night timer.
    void StartupSet();
    // Applies a received model; 1 when equal or applied, 0 when it does not fit the record.
    int Delayed(TimeSettingsModel& received);
    bool SetCustomDateTime(int32_t time);
    // One day/night tick (the timer's callback).
    void OnDayNightTimer();
    bool RestartPending() const;

    // Writes the zone file of that offset; false (with the error line) when it is refused.
    static bool SetupTimeZone(int32_t seconds);
    static std::string TimeZoneFileBytes(int32_t seconds);
    // Starts ntpd with the server, or stops it for an empty text.
    static void SetNtpServer(const char* server);
    static void WriteNtpMarker(const char* text);
    // A host name or IPv4 address ntpd may be given.
    static bool IsValidNtpServer(const char* text);
    void SaveCustomDateTime();
    bool LoadCustomDateTime(int32_t* time);

private:
    static void OnTick(void* self);
    // Writes the zone file and keeps how it went; a section sent for a change is answered with
    // it under the change's tag.
    void WriteZone(int32_t seconds);
    bool CustomEnabled();

    MqttConnection& connection_;
    TimeSettingsStorage& store_;
    SettingsStorage& settings_;
    WallClock* clock_;
    TimeWaits waits_;
    OwnedTimer<Timer> dayNightTimer_;
    OwnedTimer<OneShotTimer> restartTimer_;
    std::atomic<bool> night_{false};
    std::atomic<bool> publish_{false};
    std::atomic<AppliedWord> zoneWord_{AppliedWord::kApplied};
};

namespace Startup {
// Step 14 of the start-up: the time handler's start-up apply.
void Set(TimeSettingsHandler& handler);
}  // namespace Startup

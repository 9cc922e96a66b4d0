// Rewrites the stored records for an older firmware: keeps the target versions the firmware
// updater publishes and asks for a reboot; the reboot sequence then starts the downgrade, which
// rewrites the records, removes what the older firmware cannot use and tells the board the
// versions of its own storages until it acknowledges them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/periph/ZorPendingConfirmation.h"

class ApartmentsRangesService;
class CallersAliasesService;
class GeneralSettingsService;
class MqttConnection;
class NetworkSettingsService;
class OneShotTimer;
class PeriphBoardManagementService;
class TimeSettingsService;
class UartModule;

class DataMigrationsService : public MqttHandler, public PeriphBoardListener {
public:
    static constexpr uint32_t kRepeatMs = 3000;
    static constexpr uint16_t kVersionsFrameSize = 28;

    // Versions record, in the order of the versions message.
    struct Versions {
        uint32_t settings = 0;
        uint32_t networkSettings = 0;
        uint32_t timeSettings = 0;
        uint32_t callerAlias = 0;
        uint32_t apartmentRange = 0;
        uint32_t route = 0;
        uint32_t vLan = 0;
        uint32_t callerAliasSettings = 0;
        uint32_t periphBoardSettings = 0;
        uint32_t nfcSettings = 0;
        uint32_t digitalStates = 0;
        uint32_t keypadSettings = 0;
        uint32_t ukdSettings = 0;
        uint32_t generalStates = 0;
    };

    // The repeats of the versions frame are counted on clock.
    DataMigrationsService(GeneralSettingsService& settings, NetworkSettingsService& network,
                          TimeSettingsService* time, MqttConnection& connection,
                          PeriphBoardManagementService* board, CallersAliasesService& aliases,
                          ApartmentsRangesService* ranges, UartModule& uart,
                          uint32_t repeatMs = kRepeatMs, TimerClock& clock = TimerClock::Steady());
    ~DataMigrationsService() override;
    DataMigrationsService(const DataMigrationsService&) = delete;
    DataMigrationsService& operator=(const DataMigrationsService&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void StartDowngrade(const char* payload, int length);
    // The repeat timer's callback: sends the board's storage versions again.
    void SendStoragesVersions();
    // The 0xA3 frame: true when it answers the versions frame that waits, which ends the repeats.
    bool OnFirmwareBlockAck(const uint8_t* frame) override;

    Versions GetVersions();

private:
    static void OnRepeatTimer(void* service);
    void SendVersionsFrame();

    GeneralSettingsService& settings_;
    NetworkSettingsService& network_;
    TimeSettingsService* const time_;
    MqttConnection& connection_;
    PeriphBoardManagementService* const board_;
    CallersAliasesService& aliases_;
    ApartmentsRangesService* const ranges_;
    UartModule& uart_;

    // Shared by the broker callback, the receive thread and the repeat timer.
    std::mutex mutex_;
    Versions versions_;
    bool accepted_ = false;
    ZorPendingConfirmation pending_;
    OwnedTimer<OneShotTimer> repeatTimer_;
};

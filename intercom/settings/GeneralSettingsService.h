// The intercom program's owner of the main settings record: takes section changes from the set
// topics, publishes every changed section retained on its get topic, stores the record after a
// burst of changes and keeps the peripheral board's copy of the board settings in step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/registration/CertificateRenewal.h"
#include "shared/settings/SettingsSection.h"
#include "storage/SettingsStorage.h"

class MqttConnection;
class NfcSecureDataModel;
class OneShotTimer;
class BrokerUsersList;
class RelayScriptsChecker;
class Timer;
class UartModule;

// The delays of the board transfer; tests shorten them.
struct BoardTransferTimings {
    uint32_t requestMs = 3000;  // asking the board for its block, until it arrives
    uint32_t transferMs = 300;  // from the last board-related publication to the transfer
    uint32_t repeatMs = 10000;  // repeating the block until the board acknowledges it
};

class GeneralSettingsService : public SettingsStorage,
                               public MqttHandler,
                               public PeriphBoardListener {
public:
    static constexpr uint32_t kBrokerRestartDelayMs = 7500;
    static constexpr int kUserCount = 10;

    // Loads the record, registers with the connection and the board link and starts asking the
    // board for its settings block. The delays are shortened by tests and counted on clock.
    GeneralSettingsService(MqttConnection& connection, UartModule* board,
                           uint32_t storeDelayMs = kStoreDelayMs,
                           uint32_t brokerRestartDelayMs = kBrokerRestartDelayMs,
                           const BoardTransferTimings& boardTimings = BoardTransferTimings(),
                           TimerClock& clock = TimerClock::Steady());
    // Without a board link: nothing goes to a board.
    explicit GeneralSettingsService(MqttConnection& connection,
                                    uint32_t storeDelayMs = kStoreDelayMs,
                                    uint32_t brokerRestartDelayMs = kBrokerRestartDelayMs,
                                    TimerClock& clock = TimerClock::Steady());
    ~GeneralSettingsService() override;

    // 1 when the message was a set of a known section and was taken into the record.
    int OnMessage(const char* topic, const char* payload, int length) override;
    // Publishes every section after each (re)connection.
    void OnConnected() override;

    // Publishes the sections that differ from the last published record (all when forced); true
    // when anything was published.
    bool PublishAllSettings(bool force);
    // For services that changed the record themselves.
    void PublishAllIfConnected(bool force);
    // Reads the record again (after a restore); the published copy stays, so the next publish
    // tells the changes against what the peers last heard.
    void ReloadSettings();
    // Rewrites the record's user table from the names and rights of the list's first kUserCount
    // users and stores the record at once; false, with the table as it was, when the table cannot
    // keep the list's rights (BrokerUsersList::RightsKept) or the record could not be stored.
    bool SetUsers(const BrokerUsersList& users);
    // (Re)starts the countdown to the local broker restart.
    void RestartPostrelDelayed();
    // Whether the relay script of output bit 1, 2 or 4 switches its relay in the extreme
    // situation, as found at the last publication of the output scripts; false before it, after a
    // script that did not compile, and for any other bit.
    bool ScriptUsesRelay(int script);

    // Also asks the board for its block again.
    int Load() override;

    // Board transfer: builds and sends the board settings block at once, and repeats it until
    // the board acknowledges it.
    void SendSettingsToBoard();
    // Sends the block after the transfer delay; a burst of triggers gives one transfer.
    void ScheduleSettingsTransfer();
    // Asks the board for its settings block again, until it arrives (after a board update).
    void RestartBoardClockTimer();
    // True while a transfer waits for its delay or for the board's acknowledgement.
    bool IsBoardTransferActive();
    // Sends the sector, block and key of protected cards to the board; always true.
    bool SendNfcSecureData(const NfcSecureDataModel& model);
    // Called once secure card data from the broker went to the board, while its message is
    // handled, so that what it publishes answers the requester (under the request's tag).
    // Cleared (null) before its owner goes; a call under way ends first.
    void SetSecureDataTakenHook(std::function<void()> hook);

    // Board callbacks, on the board link's receive thread. The board's block is taken only while
    // no block of the service waits to go or to be acknowledged; otherwise it is older than the
    // record, and the service's block goes to the board again.
    void OnSettingsReceived(const uint8_t* payload) override;
    void OnReadSettingsRequested(const uint8_t* payload) override;
    // The acknowledgement of the last block sent: true when it matched.
    bool OnShortFrame(const uint8_t* frame) override;

private:
    static void OnBrokerRestartTimer(void* service);
    static void OnSettingsRequestTimer(void* service);
    static void OnTransferTimer(void* service);
    static void OnRepeatTimer(void* service);
    bool PublishSection(const SettingsSection& section, bool force);
    // Before the output scripts' change log: which relay scripts switch their relay.
    void RecheckRelayScripts(bool force);
    // "settings/nfcsecure/set": passed to the board, never stored.
    int TakeNfcSecureData(const char* payload, int length);
    void SendEchoCompensation();
    void SendToBoard(uint8_t command, const uint8_t* payload, size_t length);

    MqttConnection& connection_;
    UartModule* const board_;
    OwnedTimer<OneShotTimer> brokerRestartTimer_;
    OwnedTimer<Timer> settingsRequestTimer_;
    OwnedTimer<OneShotTimer> transferTimer_;
    OwnedTimer<Timer> repeatTimer_;
    std::unique_ptr<RelayScriptsChecker> relayChecker_;  // guarded by Lock()
    SettingsOrigin origin_;                              // guarded by Lock()
    // The set section's block before the set, kept to spare an allocation per set.
    std::vector<uint8_t> blockBefore_;  // guarded by Lock()
    // The block the board has yet to acknowledge (length 0: none); guarded by Lock().
    uint16_t expectedAckLength_ = 0;
    uint8_t expectedAckCrc_ = 0;
    // A transfer was scheduled and its block not built yet; guarded by Lock().
    bool transferDue_ = false;
    // Set under Lock() before the timers go: a transfer callback still running sends nothing.
    bool stopping_ = false;
    // Held while the hook runs, so that clearing it waits for a call under way.
    std::mutex secureDataHookMutex_;
    std::function<void()> secureDataTakenHook_;
    std::unique_ptr<CertificateRenewal> renewal_ = std::make_unique<CertificateRenewal>(*this);
};

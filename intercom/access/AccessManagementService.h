// The intercom program's judge of cards at the board's readers and of the SIP agent's unlock
// requests of alias and gate-mode calls: what it accepts the door controller opens, what it
// refuses it reports on "events/access".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/runtime/MqttHandler.h"
#include "intercom/periph/PeriphBoardListener.h"

class ApartmentsRange;
class ApartmentsRangesList;
class CallerAlias;
class CallersAliasesService;
class DoorControlService;
class GeneralSettingsService;
class MqttConnection;
class UartModule;
struct CardSearchContext;

// The reader settings a card code is built with.
struct CardCodeSettings {
    bool disableSl3 = false;
    uint8_t codeLength = 0;
    bool nfcReverse = false;
    bool findReverse = false;
    bool useUidLength = false;
    uint8_t typeWiegand = 0;
    bool wiegandReverse = false;
    bool anyKeyActive = false;
    uint8_t anyKeyOutputs = 0;
    bool autoCollectionActive = false;
    uint8_t autoCollectionOutputs = 0;
};

class AccessManagementService : public MqttHandler, public PeriphBoardListener {
public:
    // Length of a card data record (board command 0x2C).
    static constexpr size_t kCardDataSize = 29;

    AccessManagementService(GeneralSettingsService& settings, MqttConnection& connection,
                            UartModule& board, CallersAliasesService& aliases,
                            ApartmentsRangesList& ranges, DoorControlService& doors);
    // Waits for the searches it started.
    ~AccessManagementService() override;
    AccessManagementService(const AccessManagementService&) = delete;
    AccessManagementService& operator=(const AccessManagementService&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    // Board link's receive thread.
    void OnNfcData(const uint8_t* payload) override;
    void OnModeFlags(uint16_t flags) override;

    // The card record's code as upper-case hexadecimal; false when the card is refused.
    static bool CardDataToCode(const uint8_t* card, const CardCodeSettings& settings, char* code,
                               size_t size);

    bool IsBlocked() const { return blocked_.load(); }
    // True from a card's acceptance until its handling has ended.
    bool IsCardBusy() const { return cardBusy_.load(); }

private:
    void NfcDataProcess(const uint8_t* card);
    void AcceptAnyCard(bool external, const char* message, unsigned outputs);
    bool StartCardSearch(CardSearchContext* context);
    void CardSearchCb(CardSearchContext* context, const CallerAlias* alias);
    void AliasUnlock(const char* payload);
    void GateModeUnlock(const char* payload);
    void AliasUnlockCommandCb(const CallerAlias* alias);
    void GateModeUnlockCommandCb(const ApartmentsRange* range, unsigned apartment);
    CardCodeSettings ReadCardSettings();
    // Searches running on their own threads; the destructor waits for zero.
    void SearchStarted();
    void SearchFinished();

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    UartModule& board_;
    CallersAliasesService& aliases_;
    ApartmentsRangesList& ranges_;
    DoorControlService& doors_;
    std::atomic<bool> blocked_{false};
    // Held from a card's acceptance until its search completion ends, possibly on another thread.
    std::atomic<bool> cardBusy_{false};
    std::mutex searchesMutex_;
    std::condition_variable searchesDone_;
    int searches_ = 0;
};

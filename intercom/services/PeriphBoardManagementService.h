// The intercom's keeper of the peripheral board's state: asks the board for the panel's identity
// at start-up and hands it to the other programs and to the remote syslog host tag.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "intercom/periph/PeriphBoardListener.h"

class GeneralSettingsService;
class MqttConnection;
class OneShotTimer;
class UartModule;

class PeriphBoardManagementService : public PeriphBoardListener {
public:
    static constexpr uint32_t kIdentityRequestMs = 2500;
    static constexpr size_t kIdentitySize = 97;
    static constexpr uint32_t kPanelModel = 0x17008081;
    static constexpr uint32_t kPanelHardware = 2;

    PeriphBoardManagementService(GeneralSettingsService& settings, MqttConnection& connection,
                                 UartModule& board,
                                 uint32_t identityRequestMs = kIdentityRequestMs);
    ~PeriphBoardManagementService() override;
    PeriphBoardManagementService(const PeriphBoardManagementService&) = delete;
    PeriphBoardManagementService& operator=(const PeriphBoardManagementService&) = delete;

    // Starts asking the board for the identity, every request interval until it reports.
    void Start();

    void OnDeviceIdDataReceived(const uint8_t* payload) override;

    // The last identity the board reported (zero before the first report).
    void CopyIdentity(uint8_t* out);

private:
    static void OnIdentityRequestTimer(void* service);
    void RequestIdentity();

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    UartModule& board_;
    std::unique_ptr<OneShotTimer> identityRequestTimer_;
    std::mutex identityMutex_;
    uint8_t identity_[kIdentitySize] = {};
};

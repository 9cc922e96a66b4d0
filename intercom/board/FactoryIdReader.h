// Factory identity provisioning of a new panel: posts the panel's description to the factory
// identity server named by "factoryid/read", writes the answered MAC, serial number and UUID to
// the board, and reboots once the board reports them back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "common/runtime/MqttHandler.h"
#include "common/system/DeviceData.h"
#include "intercom/periph/PeriphBoardListener.h"

class FactoryIdUrlModel;
class MqttConnection;
class PeriphBoardManagementService;
class UartModule;

class FactoryIdReader : public PeriphBoardListener {
public:
    static constexpr size_t kIdentitySize = kDeviceDataSize;

    // identity: the board service's record, read whole at each request.
    FactoryIdReader(MqttConnection& connection, PeriphBoardManagementService* board,
                    UartModule& uart, void (*copyIdentity)(void*, uint8_t*), void* identityOwner);
    ~FactoryIdReader() override;
    FactoryIdReader(const FactoryIdReader&) = delete;
    FactoryIdReader& operator=(const FactoryIdReader&) = delete;

    // 1 when the server's answer went to the board, 0 otherwise.
    int Request(const FactoryIdUrlModel& url);
    void OnDeviceIdDataReceived(const uint8_t* payload) override;

private:
    MqttConnection& connection_;
    PeriphBoardManagementService* const board_;
    UartModule& uart_;
    void (*const copyIdentity_)(void*, uint8_t*);
    void* const identityOwner_;
};

// Takes "factoryid/read" and creates the reader at the first identity report of a board without
// its factory identity; requests before that are ignored.
class FactoryIdProvisioning : public MqttHandler, public PeriphBoardListener {
public:
    FactoryIdProvisioning(MqttConnection& connection, PeriphBoardManagementService* board,
                          UartModule& uart);
    ~FactoryIdProvisioning() override;
    FactoryIdProvisioning(const FactoryIdProvisioning&) = delete;
    FactoryIdProvisioning& operator=(const FactoryIdProvisioning&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnDeviceIdDataReceived(const uint8_t* payload) override;
    bool HasReader();

private:
    static void CopyIdentity(void* self, uint8_t* out);

    MqttConnection& connection_;
    PeriphBoardManagementService* const board_;
    UartModule& uart_;
    std::mutex mutex_;
    uint8_t identity_[FactoryIdReader::kIdentitySize] = {};
    std::unique_ptr<FactoryIdReader> reader_;
};

// The REST API's listener of panel events: keeps the device state word, the two SIP accounts'
// registration states and the photo-event settings, uploads a camera snapshot to the photo FTP
// server for each enabled event, and asks for the device information after every connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttHandler.h"

class ImageReceiver;
class MqttConnection;

// True when the text's leading decimal number is below 10000; false, with a warning, when it has
// none or it overflows.
bool IsApartmentId(const std::string& text);

class EventManager : public MqttHandler {
public:
    // Device state word bits.
    static constexpr int32_t kExtremeSituation = 0x20;
    static constexpr int32_t kCustomSituation = 0x40;
    static constexpr int32_t kAutoKeyCollection = 0x80;
    static constexpr int32_t kUkdNotifyMode = 0x100;
    static constexpr int32_t kDoorOpenAnyKey = 0x200;
    static constexpr int32_t kFreePassage = 0x400;
    static constexpr int32_t kFreePassageHoldsDoors = 0x800;

    // Uploads running at once; a further photo event is dropped.
    static constexpr int kMaxPhotoThreads = 4;
    // What one upload takes at most, however slowly its server takes it.
    static constexpr int32_t kPhotoUploadBoundMs = 30000;
    static constexpr int32_t kDeviceInfoDelayMs = 3000;

    EventManager(std::shared_ptr<MqttConnection> connection, std::shared_ptr<ImageReceiver> images,
                 int32_t deviceInfoDelayMs = kDeviceInfoDelayMs);
    // Leaves the connection, then waits for every photo and device-info thread to end.
    ~EventManager() override;
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    // Asks for the device information after the delay, on a thread of its own.
    void OnConnected() override;

    // False when the event was dropped because kMaxPhotoThreads uploads are running.
    virtual bool StartPhotoEventThread(int32_t code);
    int32_t GetDeviceState() const { return deviceState_.load(); }
    // Account 1, or account 2 for any other number: "registered", "unregistered",
    // "failed. error:<code>" or "".
    std::string GetSipRegistrationStatus(int32_t account) const;
    void ResetSipRegistrationStates();

    void ProcessPhotoEvent(int32_t code);
    // Non-zero when the snapshot was stored on the FTP server.
    int UploadPhoto(int32_t code);
    static std::string MakePhotoFileName(int32_t code);
    static bool IsPhotoEvent(int32_t code);

    // Test seams: the photo FTP server and enabled events as last received.
    std::string PhotoHost() const;
    uint16_t PhotoPort() const;
    std::vector<int32_t> EnabledPhotoEvents() const;

private:
    struct Registration {
        int32_t state = 0;
        int32_t error = -1;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        bool photo;
    };

    void OnAccess(const std::string& payload);
    void OnSip(const std::string& payload);
    void OnCall(const std::string& payload);
    void OnDevice(const std::string& payload);
    void OnRegistration(const std::string& payload);
    void OnPhotoFtpSettings(const std::string& payload);
    void OnPhotoEventSettings(const std::string& payload);
    void RequestDeviceInfoThread();
    // Joins the workers that have ended; under workersLock_.
    void ReapWorkers();
    // Sleeps unless the manager is stopping; false when it is.
    bool SleepUnlessStopping(int32_t ms);

    std::shared_ptr<ImageReceiver> images_;
    std::shared_ptr<MqttConnection> connection_;
    const int32_t deviceInfoDelayMs_;
    bool deviceInfoSeen_ = false;

    mutable std::mutex photoLock_;
    std::string ftpHost_;
    uint16_t ftpPort_ = 21;
    std::string ftpUser_;
    std::string ftpPassword_;
    std::string ftpDir_;
    std::vector<int32_t> enabledEvents_;

    mutable std::mutex registrationLock_;
    Registration accounts_[2];

    // Only the broker callback thread touches these two.
    bool callFlagA_ = false;
    bool callFlagB_ = false;
    std::atomic<int32_t> deviceState_{0};

    std::mutex workersLock_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::list<Worker> workers_;
};

// Registers the panel with the cloud's registration server: fetches the CA certificate, the
// device certificate and the device key for the cloud broker connection ("get_certs"), stores
// them in "/storage0/certs/mqtt" and confirms the registration ("flash_result").
#pragma once

#include <atomic>

class CertsModel;
class GeneralSettingsService;
class IotCloudConnectModel;

class CertificateLoader {
public:
    static constexpr int kRequestSize = 2048;
    static constexpr int kAnswerCapacity = 8191;

    // cancel (when given) ends a request under way once raised.
    explicit CertificateLoader(GeneralSettingsService& settings,
                               const std::atomic<bool>* cancel = nullptr);
    ~CertificateLoader() = default;
    CertificateLoader(const CertificateLoader&) = delete;
    CertificateLoader& operator=(const CertificateLoader&) = delete;

    // The whole registration; without force, three existing files are enough.
    bool Load(bool force, IotCloudConnectModel& settings);

    bool RequestCerts(IotCloudConnectModel& settings, const char* uuid);
    bool ReadCerts(const char* answer, int length, unsigned int expectedId, const char* uuid);
    bool StoreCerts(CertsModel& certs);
    bool SendFlashResult(IotCloudConnectModel& settings, const char* uuid, const char* deviceName);
    bool CheckRegistration(const char* answer, int length, unsigned int expectedId,
                           const char* uuid);

    // Tests shorten the time limit of each post.
    static void SetPostTimeLimitMs(int limitMs);

private:
    GeneralSettingsService& settings_;
    const std::atomic<bool>* cancel_;
};

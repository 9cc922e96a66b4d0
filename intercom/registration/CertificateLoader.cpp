#include "intercom/registration/CertificateLoader.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/system/CertificateChecks.h"
#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/SystemHelper.h"
#include "common/text/TextCompare.h"
#include "intercom/registration/CloudCertificateFiles.h"
#include "intercom/registration/CloudCertificateHttpClient.h"
#include "intercom/registration/IotCloudConnectModel.h"
#include "intercom/registration/RegistrationModels.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "shared/cloudrpc/IotResultModels.h"
#include "shared/cloudrpc/JsonRpc20.h"

namespace {

constexpr char kModelDesignation[] = "QX-5050";
constexpr char kCertHeader[] = "-----BEGIN CERTIFICATE-----\n";
constexpr char kCertFooter[] = "-----END CERTIFICATE-----\n";
constexpr char kKeyHeader[] = "-----BEGIN RSA PRIVATE KEY-----\n";
constexpr char kKeyFooter[] = "-----END RSA PRIVATE KEY-----\n";

int postTimeLimitMs = HttpClient::kTimeLimitMs;

// Posts the request and leaves the answer in answer; false when the post failed.
bool Post(IotCloudConnectModel& settings, const char* path, JsonObject& request,
          std::vector<char>& answer, int* length, const std::atomic<bool>* cancel) {
    std::vector<char> body;
    request.ToJsonText(body);
    answer.assign(CertificateLoader::kAnswerCapacity + 1, '\0');
    *length = CertificateLoader::kAnswerCapacity;
    HttpClient client(settings.host->value, settings.port->value, postTimeLimitMs);
    client.SetCancel(cancel);
    return client.PostRequest(path, body.data(), answer.data(), length);
}

}  // namespace

CertificateLoader::CertificateLoader(GeneralSettingsService& settings,
                                     const std::atomic<bool>* cancel)
    : settings_(settings), cancel_(cancel) {}

void CertificateLoader::SetPostTimeLimitMs(int limitMs) {
    postTimeLimitMs = limitMs;
}

bool CertificateLoader::Load(bool force, IotCloudConnectModel& settings) {
    if (!force && CloudCertFilesExist()) {
        Log("[I] CertificateLoader::Load. 3 cert-files already exist");
        return true;
    }
    char uuid[kUuidTextSize];
    WaitDeviceUuidText(uuid);
    char name[kBoardRevisionTextSize + 1] = {};
    GetDeviceNameText(name, sizeof name);
    if (!RequestCerts(settings, uuid)) {
        return false;
    }
    return SendFlashResult(settings, uuid, name);
}

bool CertificateLoader::RequestCerts(IotCloudConnectModel& settings, const char* uuid) {
    const unsigned int id = static_cast<unsigned int>(time(nullptr));
    GetCertsParamsModel params(settings.username->value, settings.password->value, uuid,
                               settings.device_name->value, kModelDesignation);
    JsonRpc20Request request("get_certs", &params, id);
    std::vector<char> answer;
    int length = 0;
    if (!Post(settings, settings.cert_path->value, request, answer, &length, cancel_)) {
        return false;
    }
    return ReadCerts(answer.data(), length, id, uuid);
}

bool CertificateLoader::ReadCerts(const char* answer, int length, unsigned int expectedId,
                                  const char* uuid) {
    CertsModel certs;
    JsonRpc20ResultResponse response(&certs, 0);
    // The result is optional in the envelope; here it must be there.
    if (length <= 0 || !response.FromJsonString(answer, length) || response.result->IsNull()) {
        Log("[E] CertificateLoader::ReadCerts parse json err");
        return false;
    }
    if (response.id->value != expectedId) {
        Log("[E] CertificateLoader::ReadCerts err uuid: %s, tokenId, %d != %d", uuid,
            static_cast<int>(response.id->value), static_cast<int>(expectedId));
        return false;
    }
    Log("[C] CertificateLoader::ReadCerts success, uuid: %s, tokenId: %d", uuid,
        static_cast<int>(expectedId));
    return StoreCerts(certs);
}

bool CertificateLoader::StoreCerts(CertsModel& certs) {
    const std::vector<CertificateFile> files = {
        {kCloudCaFile, PemText(certs.ca->value, strlen(certs.ca->value), kCertHeader, kCertFooter),
         0644},
        {kCloudCertFile,
         PemText(certs.cert->value, strlen(certs.cert->value), kCertHeader, kCertFooter), 0644},
        {kCloudKeyFile, PemText(certs.key->value, strlen(certs.key->value), kKeyHeader, kKeyFooter),
         0600},
    };
    // Only a set that works replaces the one in use: certificates that parse and a key that
    // belongs to the device certificate.
    const char* refused =
        !IsCertificatePemValid(files[0].contents.c_str())   ? kCloudCaFile
        : !IsCertificatePemValid(files[1].contents.c_str()) ? kCloudCertFile
        : !CertificateMatchesKey(files[1].contents.c_str(), files[2].contents.c_str())
            ? kCloudKeyFile
            : nullptr;
    if (refused != nullptr) {
        Log("[E] CertificateLoader::StoreCerts err, %s", refused);
        return false;
    }
    size_t failed = 0;
    if (!MakeCertificateFolder("/storage0/certs/mqtt")) {
        Log("[E] CertificateLoader::StoreCerts err, %s", kCloudCaFile);
        return false;
    }
    // All three or none: a new CA beside an old key opens nothing.
    if (!ReplaceCertificateFiles(files, &failed)) {
        Log("[E] CertificateLoader::StoreCerts err, %s", files[failed].devicePath.c_str());
        return false;
    }
    Log("[I] CertificateLoader::StoreCerts success");
    return true;
}

bool CertificateLoader::SendFlashResult(IotCloudConnectModel& settings, const char* uuid,
                                        const char* deviceName) {
    const unsigned int id = static_cast<unsigned int>(time(nullptr));
    uint8_t data[kDeviceDataSize] = {};
    int hardware = -1;
    if (SystemHelper::ReadDeviceData(data)) {
        hardware = GetLe16(data + DeviceDataField::kHardwareRevision);
    }
    char version[256];
    FormatVersionInfo(version, sizeof version, hardware, deviceName);
    FlashResultParamsModel params(settings.username->value, settings.password->value, uuid,
                                  version);
    JsonRpc20Request request("flash_result", &params, id);
    std::vector<char> answer;
    int length = 0;
    if (!Post(settings, settings.product_path->value, request, answer, &length, cancel_)) {
        return false;
    }
    return CheckRegistration(answer.data(), length, id, uuid);
}

bool CertificateLoader::CheckRegistration(const char* answer, int length, unsigned int expectedId,
                                          const char* uuid) {
    IotStatusModel status;
    JsonRpc20ResultResponse response(&status, 0);
    if (length <= 0 || !response.FromJsonString(answer, length) || response.result->IsNull()) {
        Log("[E] CertificateLoader::CheckRegistration parse json err");
        return false;
    }
    if (response.id->value != expectedId) {
        Log("[E] CertificateLoader::CheckRegistration err uuid: %s, tokenId, %d != %d", uuid,
            static_cast<int>(response.id->value), static_cast<int>(expectedId));
        return false;
    }
    Log("[I] CertificateLoader::CheckRegistration success, uuid: %s, tokenId: %d", uuid,
        static_cast<int>(expectedId));
    return StrEqualNoCase(status.status->value, "success");
}

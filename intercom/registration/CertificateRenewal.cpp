#include "intercom/registration/CertificateRenewal.h"

#include <cstring>
#include <system_error>

#include "common/payloads/SettingsChangeModel.h"
#include "intercom/registration/CertificateLoader.h"
#include "intercom/registration/IotCloudConnectModel.h"
#include "log/Log.h"

CertificateRenewal::CertificateRenewal(GeneralSettingsService& settings) : settings_(settings) {}

CertificateRenewal::~CertificateRenewal() {
    stopping_ = true;
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(lock_);
        worker.swap(worker_);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

bool CertificateRenewal::Start(const char* payload, int length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_) {
        Log("[W] CertificateRenewal:: a renewal is under way, the request is dropped");
        return false;
    }
    // A worker that cleared running_ has nothing left to do but return.
    if (worker_.joinable()) {
        worker_.join();
    }
    std::string text(payload, length > 0 ? static_cast<size_t>(length) : strlen(payload));
    running_ = true;
    try {
        worker_ = std::thread([this, text = std::move(text)] {
            Run(text);
            std::lock_guard<std::mutex> done(lock_);
            running_ = false;
        });
    } catch (const std::system_error&) {
        running_ = false;
        Log("[E] CertificateRenewal:: no worker for the request");
        return false;
    }
    return true;
}

void CertificateRenewal::Run(const std::string& payload) {
    auto* connect = new IotCloudConnectModel();
    SettingsChangeModel change(connect);  // owns the model
    if (!change.FromJsonString(payload.c_str(), static_cast<int>(payload.size()))) {
        return;
    }
    CertificateLoader loader(settings_, &stopping_);
    loader.Load(true, *connect);
}

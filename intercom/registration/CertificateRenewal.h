// The panel's registration with the cloud asked for over the broker, run on a thread of its own:
// its requests to the registration server may each take their time limit, which no broker
// callback may wait for. One at a time; it ends at its time limits or at the program's stop.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class GeneralSettingsService;

class CertificateRenewal {
public:
    explicit CertificateRenewal(GeneralSettingsService& settings);
    // Ends a renewal under way and waits for it.
    ~CertificateRenewal();
    CertificateRenewal(const CertificateRenewal&) = delete;
    CertificateRenewal& operator=(const CertificateRenewal&) = delete;

    // Starts a renewal for the request (a settings change naming the server and the account);
    // false, with a line, while one runs.
    bool Start(const char* payload, int length);

private:
    void Run(const std::string& payload);

    GeneralSettingsService& settings_;
    std::mutex lock_;
    std::thread worker_;
    bool running_ = false;  // guarded by lock_
    std::atomic<bool> stopping_{false};
};

// Installs new HTTPS certificates for the panel's web server: takes the CA certificate, the
// server certificate and its private key from "https/certs/set", checks that they belong
// together, writes them into "/storage0/certs" and ends the web server so that it restarts.
#pragma once

#include <cstdint>
#include <memory>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "json/JsonObject.h"

class MqttConnection;
class OneShotTimer;

class CertsUploadModel : public JsonObject {
public:
    static constexpr unsigned int kTextLimit = 16384;

    CertsUploadModel();

    // The server certificate belongs to the key, and the CA text is a certificate.
    bool Validate();

    JsonVarCharField* caCert;
    JsonVarCharField* serverCert;
    JsonVarCharField* serverKey;
};

class CertUploader : public MqttHandler {
public:
    static constexpr uint32_t kRestartDelayMs = 3000;

    explicit CertUploader(MqttConnection& connection, uint32_t restartDelayMs = kRestartDelayMs);
    ~CertUploader() override;
    CertUploader(const CertUploader&) = delete;
    CertUploader& operator=(const CertUploader&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    // Replaces the three files together; false leaves the old ones as they were.
    static bool WriteCertFiles(const char* caCert, const char* serverCert, const char* serverKey);

private:
    static void OnRestartTimer(void* uploader);

    MqttConnection& connection_;
    OwnedTimer<OneShotTimer> restartTimer_;
};

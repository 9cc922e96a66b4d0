/*
 * Takes three certificate texts from an MQTT message, checks them, writes them to the certificate
 * folder and then has the web server process ended. Each step runs only if the one before it
 * succeeded, so an upload that fails the checks touches neither the files nor the server. The
 * message handler only starts the timer; the kill command runs in the timer's callback.
 */
#include "intercom/cloud/HttpsCertificateUpload.h"

#include <cstring>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/CertificateChecks.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/registration/CloudCertificateFiles.h"
#include "json/JsonVarCharField.h"
#include "log/Log.h"
#include "platform/os/CommandRunner.h"

namespace {

// A field whose key was absent keeps its null default; the checks and the file writer then get an
// empty text instead.
const char* TextOf(const JsonVarCharField* field) {
    return field->value != nullptr ? field->value : "";
}

}  // namespace

CertsUploadModel::CertsUploadModel() {
    caCert = InsertVarCharField("caCert", nullptr, kTextLimit, false);
    serverCert = InsertVarCharField("serverCert", nullptr, kTextLimit, false);
    serverKey = InsertVarCharField("serverKey", nullptr, kTextLimit, false);
}

// The key pair is checked first, and a mismatch refuses the upload at once. The CA text is tested
// in two steps: a valid certificate without the CA flag still passes with a warning, and only a
// text that is no valid certificate is refused.
bool CertsUploadModel::Validate() {
    if (!CertificateMatchesKey(TextOf(serverCert), TextOf(serverKey))) {
        Log("[E] Server cert or private key error");
        return false;
    }
    if (IsCaCertificate(TextOf(caCert))) {
        return true;
    }
    if (IsCertificatePemValid(TextOf(caCert))) {
        Log("[W] CA Certificate w/o CA:TRUE");
        return true;
    }
    Log("[E] CA Certificate error");
    return false;
}

CertUploader::CertUploader(MqttConnection& connection, uint32_t restartDelayMs)
    : connection_(connection),
      restartTimer_(
          std::make_unique<OneShotTimer>(restartDelayMs, &CertUploader::OnRestartTimer, this)) {
    // The topic is entered before the handler is registered, so the connection never sees the
    // handler without it.
    topics_.insert(Topic(TOPIC_HTTPS_CERTS_SET));
    connection_.AddHandler(this);
}

CertUploader::~CertUploader() {
    // Unregistering comes first, so that no further message is directed at a handler whose timer
    // is already released.
    connection_.RemoveHandler(this);
    restartTimer_.reset();
}

void CertUploader::OnRestartTimer(void*) {
    RunCommand({"killall", "Webrenn"});
}

bool CertUploader::WriteCertFiles(const char* caCert, const char* serverCert,
                                  const char* serverKey) {
    if (!MakeCertificateFolder("/storage0/certs")) {
        Log("[E] CertUploader::WriteCertFiles. /storage0/certs not created");
        return false;
    }
    // The private key is readable by its owner only, the two certificates by everyone.
    const std::vector<CertificateFile> files = {{"/storage0/certs/ca.crt", caCert, 0644},
                                                {"/storage0/certs/server.crt", serverCert, 0644},
                                                {"/storage0/certs/server.key", serverKey, 0600}};
    size_t failed = 0;
    if (!ReplaceCertificateFiles(files, &failed)) {
        // The index is checked against the list, so the log line falls back to the first path
        // instead of reading past the end.
        Log("[E] CertUploader::WriteCertFiles. %s not written",
            files[failed < files.size() ? failed : 0].devicePath.c_str());
        return false;
    }
    return true;
}

// Returns 0 for a foreign topic and 1 for its own, even when the upload is refused or cannot be
// written.
int CertUploader::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr || strcmp(topic, Topic(TOPIC_HTTPS_CERTS_SET)) != 0) {
        return 0;
    }
    CertsUploadModel model;
    if (!model.FromJsonString(payload, length > 0 ? length : -1) || !model.Validate()) {
        Log("[E] Uploaded certs are invalid, ignoring");
        return 1;
    }
    if (!WriteCertFiles(TextOf(model.caCert), TextOf(model.serverCert), TextOf(model.serverKey))) {
        return 1;
    }
    Log("[C] New certificates have been successfully uploaded. Server restarting");
    Log("[I] CertUploader::KillWebrenn");
    // The web server is ended a while later, without a shell and without waiting here.
    restartTimer_->Start();
    return 1;
}

// The HTTPS certificate upload and the cloud certificate registration: the checks of the uploaded
// texts, the files written whole or not at all, the web server ended later through the command
// runner, and the registration against a real TLS server on loopback that the device's CA file
// must vouch for.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/SystemHelper.h"
#include "intercom/cloud/HttpsCertificateUpload.h"
#include "intercom/registration/CertificateLoader.h"
#include "intercom/registration/CloudCertificateFiles.h"
#include "intercom/registration/CloudCertificateHttpClient.h"
#include "intercom/registration/IotCloudConnectModel.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "tests/intercom_cloud/BridgeTestSupport.h"
#include "tests/intercom_cloud/CertificateTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace certs_test;

// Tests the two ways certificates reach the device. CertificatesTest hands upload payloads to a
// CertUploader and checks the files, the log and the recorded commands. RegistrationTest adds a
// TLS server on loopback and a CA file that vouches for it, then lets a CertificateLoader fetch a
// set, store it and confirm it. In both, a refused set must leave the earlier files untouched, so
// most tests write recognisable old contents first and compare them afterwards. The certificates
// are made anew by openssl for each test and live in a folder under the device root.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(PemLayout, CutsTheBodyIntoLinesOf64) {
    // 130 characters are 64 + 64 + 2, so the body takes two full lines and a last one of two.
    const std::string body(130, 'A');
    EXPECT_EQ(PemText(body.data(), body.size(), "-----BEGIN X-----\n", "-----END X-----\n"),
              "-----BEGIN X-----\n" + std::string(64, 'A') + "\n" + std::string(64, 'A') +
                  "\nAA\n-----END X-----\n");
    // An empty body gives header and footer with no blank line between them, and one of exactly 64
    // characters gets no empty line after it.
    EXPECT_EQ(PemText("", 0, "H\n", "F\n"), "H\nF\n");
    EXPECT_EQ(PemText(body.data(), 64, "H\n", "F\n"), "H\n" + std::string(64, 'A') + "\nF\n");
}

// Holds what both groups of tests need: a device record, a device root and a fresh certificate
// set. Failing to make the certificates is fatal in SetUp, so no test runs on missing files.
class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        shm_ = "c22c" + std::to_string(getpid()) + "_";
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        // 0x0107 is 263, the number that shows up as "MV:2.263" in the confirmation checked
        // further down.
        std::vector<uint8_t> data = bridge_test::DeviceData(0x0107);
        SystemHelper::WriteDeviceData(data.data());
        GetDeviceUuidText(uuid_);
        // The registration server also keeps its script, port file and request log in this folder,
        // which is why tests that start several servers clean up there.
        material_ = root_.Root().Path() + "/material";
        mkdir(material_.c_str(), 0755);
        certs_ = std::make_unique<CertificateSet>(material_);
        ASSERT_TRUE(certs_->Ok());
    }
    void TearDown() override { SystemHelper::WriteDeviceData(nullptr); }

    // Only joins the two paths. The folder must already exist before anything is written there.
    std::string Device(const std::string& devicePath) const {
        return root_.Root().Path() + devicePath;
    }
    // The old set the refused uploads must leave as it was.
    void WriteOldHttpsSet() {
        // These texts are no certificates, so any write by the uploader, even of a single file,
        // shows in the comparison.
        WriteText(root_.Root().Make("/storage0/certs/ca.crt"), "old ca");
        WriteText(root_.Root().Make("/storage0/certs/server.crt"), "old cert");
        WriteText(root_.Root().Make("/storage0/certs/server.key"), "old key");
    }
    void ExpectOldHttpsSet() {
        EXPECT_EQ(ReadFile(Device("/storage0/certs/ca.crt")), "old ca");
        EXPECT_EQ(ReadFile(Device("/storage0/certs/server.crt")), "old cert");
        EXPECT_EQ(ReadFile(Device("/storage0/certs/server.key")), "old key");
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    std::string shm_;
    char uuid_[kUuidTextSize] = {};
    std::string material_;
    std::unique_ptr<CertificateSet> certs_;
};

TEST_F(CertificatesTest, UploadRefusalsLeaveTheFilesAlone) {
    MqttConnection connection;
    // The short delay of 100 ms makes a wrongly planned web server command show up within the 300
    // ms wait at the end.
    CertUploader uploader(connection, 100);
    WriteOldHttpsSet();
    struct Case {
        std::string payload;
        const char* reason;
    };
    // The first case pairs a good certificate with a key that is not its own, the second has no
    // certificate as its CA. The third lacks serverKey and has no specific reason to look for,
    // hence the null.
    const Case cases[] = {
        {Upload(certs_->Text("ca.crt"), certs_->Text("server.crt"), certs_->Text("foreign.key")),
         "[E] Server cert or private key error"},
        {Upload("not a certificate", certs_->Text("server.crt"), certs_->Text("server.key")),
         "[E] CA Certificate error"},
        {"{\"caCert\":\"x\",\"serverCert\":\"y\"}", nullptr},
    };
    for (const Case& c : cases) {
        // Without this, the "ignoring" line of the previous case would satisfy the wait for this
        // one.
        log_.Clear();
        uploader.OnMessage("https/certs/set", c.payload.c_str(),
                           static_cast<int>(c.payload.size()));
        if (c.reason != nullptr) {
            EXPECT_TRUE(log_.WaitFor(c.reason)) << c.reason;
        }
        EXPECT_TRUE(log_.WaitFor("[E] Uploaded certs are invalid, ignoring"));
        ExpectOldHttpsSet();
    }
    // Longer than the uploader's 100 ms delay, so an empty command file means that nothing was
    // planned and not that it is still to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFile(root_.Commands()), "");
}

TEST_F(CertificatesTest, UploadThatCannotWriteOneFileKeepsTheOldSet) {
    MqttConnection connection;
    CertUploader uploader(connection, 100);
    WriteOldHttpsSet();
    // Nothing can take the key's place.
    unlink(Device("/storage0/certs/server.key").c_str());
    // A directory under the key's name stops a file from being put there, even for root, whom file
    // permissions would not stop.
    mkdir(Device("/storage0/certs/server.key").c_str(), 0755);
    const std::string payload =
        Upload(certs_->Text("ca.crt"), certs_->Text("server.crt"), certs_->Text("server.key"));
    uploader.OnMessage("https/certs/set", payload.c_str(), static_cast<int>(payload.size()));
    // The CA and the certificate could have been written. They must still hold the old text, since
    // a new certificate beside an old key would not work.
    EXPECT_EQ(ReadFile(Device("/storage0/certs/ca.crt")), "old ca");
    EXPECT_EQ(ReadFile(Device("/storage0/certs/server.crt")), "old cert");
    EXPECT_TRUE(
        log_.WaitFor("[E] CertUploader::WriteCertFiles. /storage0/certs/server.key not written"));
    EXPECT_FALSE(
        log_.Contains("[C] New certificates have been successfully uploaded. Server restarting"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFile(root_.Commands()), "");
}

TEST_F(CertificatesTest, UploadWritesTheTextsAndEndsTheWebServerThreeSecondsLater) {
    MqttConnection connection;
    // Uses the uploader's default delay, unlike the tests above, because the delay itself is
    // measured here.
    CertUploader uploader(connection);
    WriteOldHttpsSet();
    // A self-signed certificate without basic constraints: it is accepted as the CA, but with a
    // warning.
    const std::string ca = certs_->Text("ee.crt");
    const std::string cert = certs_->Text("server.crt");
    const std::string key = certs_->Text("server.key");
    const std::string payload = Upload(ca, cert, key);
    // Taken before the call, so the time measured later can't come out shorter than the real
    // delay.
    const auto sent = std::chrono::steady_clock::now();
    uploader.OnMessage("https/certs/set", payload.c_str(), static_cast<int>(payload.size()));
    EXPECT_TRUE(log_.WaitFor("[W] CA Certificate w/o CA:TRUE"));
    EXPECT_TRUE(
        log_.WaitFor("[C] New certificates have been successfully uploaded. Server restarting"));
    EXPECT_EQ(ReadFile(Device("/storage0/certs/ca.crt")), ca);
    EXPECT_EQ(ReadFile(Device("/storage0/certs/server.crt")), cert);
    EXPECT_EQ(ReadFile(Device("/storage0/certs/server.key")), key);
    // The private key is readable by its owner only, while the certificate may be read by
    // everyone.
    EXPECT_EQ(ModeOf(Device("/storage0/certs/server.key")), 0600u);
    EXPECT_EQ(ModeOf(Device("/storage0/certs/server.crt")), 0644u);

    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(root_.Commands()).empty(); }, 30000));
    // 2900 ms leaves a margin of 100 ms below the three seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2900));
    // Comparing the whole file also shows that the command was run once and nothing else with it.
    EXPECT_EQ(ReadFile(root_.Commands()), "killall Webrenn\n");

    // A CA with CA:TRUE is taken without the warning.
    log_.Clear();
    const std::string again = Upload(certs_->Text("ca.crt"), cert, key);
    uploader.OnMessage("https/certs/set", again.c_str(), static_cast<int>(again.size()));
    EXPECT_FALSE(log_.Contains("[W] CA Certificate w/o CA:TRUE"));
    EXPECT_EQ(ReadFile(Device("/storage0/certs/ca.crt")), certs_->Text("ca.crt"));
}

// Adds a trusted CA file and a settings service to the certificate fixture. The base SetUp has to
// run first, because the CA text comes from the set it makes.
class RegistrationTest : public CertificatesTest {
protected:
    void SetUp() override {
        CertificatesTest::SetUp();
        // The device trusts this CA only.
        WriteText(root_.Root().Make("/etc/ssl/certs/ca-certificates.crt"), certs_->Text("ca.crt"));
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
    }
    void TearDown() override {
        settings_.reset();
        CertificatesTest::TearDown();
    }
    std::unique_ptr<RegistrationServer> Serve(const std::string& mode,
                                              const std::string& server = "server") {
        // The server hands out bare base64 bodies without header and footer, so the device has to
        // rebuild the PEM layout itself.
        return Serve(mode, server,
                     {PemBody(certs_->Text("ca.crt")), PemBody(certs_->Text("server.crt")),
                      PemBody(certs_->Text("server.key"))});
    }
    std::unique_ptr<RegistrationServer> Serve(const std::string& mode, const std::string& server,
                                              const std::vector<std::string>& bodies) {
        // The bodies must come in the order CA, certificate, key, since the server script takes
        // them by position.
        auto s = std::make_unique<RegistrationServer>(
            material_, mode, certs_->Path(server + ".crt"), certs_->Path(server + ".key"), bodies);
        // The port stays 0 if the server never wrote its port file. This is an EXPECT because
        // gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_GT(s->Port(), 0);
        return s;
    }
    // The default host matches the name in the "server" certificate. The loader works on the
    // calling thread, so the files and requests can be checked right after it returns.
    bool Register(int port, const char* host = "localhost") {
        IotCloudConnectModel connect(host, port, "/v1/certs", "/v1/product", "intercom",
                                     "dev-login", "pa55word");
        CertificateLoader loader(*settings_);
        return loader.Load(true, connect);
    }
    bool AnyFile() const {
        // One file is enough to return true, so expecting false also rules out a partly written
        // set.
        return SystemHelper::FileExists(kCloudCaFile) || SystemHelper::FileExists(kCloudCertFile) ||
               SystemHelper::FileExists(kCloudKeyFile);
    }

    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> settings_;
};

TEST_F(RegistrationTest, StoresThreeReadablePemFilesAndConfirms) {
    auto server = Serve("ok");
    ASSERT_TRUE(Register(server->Port()));
    const std::vector<std::string> requests = server->Requests();
    // One request to fetch the set and one to confirm it, logged by the server as path, space and
    // body in order of arrival.
    ASSERT_EQ(requests.size(), 2u);
    // The compared text stops after "id":, which leaves the number itself open.
    EXPECT_NE(requests[0].find("/v1/certs {\"jsonrpc\":\"2.0\",\"method\":\"get_certs\",\"params\":"
                               "{\"login\":\"dev-login\",\"password\":\"pa55word\",\"uuid\":\"" +
                               std::string(uuid_) +
                               "\",\"type\":\"intercom\",\"model\":\"QX-5050\"},\"id\":"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[1].find("/v1/product {\"jsonrpc\":\"2.0\",\"method\":\"flash_result\","),
              std::string::npos)
        << requests[1];
    EXPECT_NE(requests[1].find(" MV:2.263\"}"), std::string::npos) << requests[1];
    EXPECT_TRUE(CloudCertFilesExist());
    // openssl reads each stored file itself, so the layout is judged by an independent parser.
    EXPECT_TRUE(Shell("openssl x509 -noout -in " + Device(kCloudCaFile)));
    EXPECT_TRUE(Shell("openssl x509 -noout -in " + Device(kCloudCertFile)));
    EXPECT_TRUE(Shell("openssl rsa -noout -in " + Device(kCloudKeyFile)));
    EXPECT_EQ(ModeOf(Device(kCloudKeyFile)), 0600u);
    EXPECT_EQ(ModeOf(Device(kCloudCaFile)), 0644u);
    const std::string ca = ReadFile(Device(kCloudCaFile));
    EXPECT_EQ(ca.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    // The header line has 27 characters and a newline, so the body starts at 28. A first line of
    // 64 characters puts the next newline at 92.
    EXPECT_EQ(ca.find("\n", 28), 28u + 64u);
    // The password was sent to the server, but it must not appear in any log line.
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
    }
    EXPECT_TRUE(log_.WaitFor("[I] CertificateLoader::StoreCerts success"));
}

TEST_F(RegistrationTest, FailuresWriteNoFile) {
    struct Case {
        const char* mode;
        const char* server;
        const char* line;
    };
    // The first three cases fail on the answer: a foreign id, an error status, 9000 bytes of text.
    // The last two run in "ok" mode, so only the server's certificate can be the cause: one is
    // signed by a CA the device doesn't trust, the other by the right CA for another host name.
    const Case cases[] = {
        {"wrongid", "server", "[E] CertificateLoader::ReadCerts err uuid: "},
        {"404", "server", "[E] HttpClient err: 404, no such registration"},
        {"big", "server", "[E] HttpClient::PostRequest. "},
        {"ok", "untrusted", "[E] HttpClient::PostRequest. CLIENT_CONNECTION_ERROR: "},
        {"ok", "misnamed", "[E] HttpClient::PostRequest. CLIENT_CONNECTION_ERROR: "},
    };
    for (const Case& c : cases) {
        log_.Clear();
        auto server = Serve(c.mode, c.server);
        EXPECT_FALSE(Register(server->Port())) << c.mode << " " << c.server;
        bool found = false;
        for (const std::string& line : log_.Lines()) {
            // Compared as a prefix, because some of these lines go on with details the test does
            // not fix.
            found = found || line.rfind(c.line, 0) == 0;
        }
        EXPECT_TRUE(found) << c.line;
        EXPECT_FALSE(AnyFile()) << c.mode << " " << c.server;
        // The next server's constructor waits only until this file has content, so an old one
        // would give it the port of the server before.
        unlink((material_ + "/port").c_str());
    }
}

TEST_F(RegistrationTest, AnswersThatAreNoWorkingSetLeaveTheFilesInUseAlone) {
    struct Case {
        std::vector<std::string> bodies;  // ca, cert, key
        const char* refused;
    };
    const std::string ca = PemBody(certs_->Text("ca.crt"));
    const std::string cert = PemBody(certs_->Text("server.crt"));
    const std::string key = PemBody(certs_->Text("server.key"));
    // Each set has one bad part, and refused names the file the error line must blame. A key that
    // is sound but does not fit the certificate is blamed on the key file, and a certificate cut
    // to half its length on the certificate file.
    const Case cases[] = {
        {{"bm90IGEgY2VydGlmaWNhdGU=", cert, key}, kCloudCaFile},
        {{ca, "bm90IGEgY2VydGlmaWNhdGU=", key}, kCloudCertFile},
        {{ca, cert, "bm90IGEga2V5"}, kCloudKeyFile},
        // A key that belongs to another certificate.
        {{ca, cert, PemBody(certs_->Text("foreign.key"))}, kCloudKeyFile},
        {{ca, cert.substr(0, cert.size() / 2), key}, kCloudCertFile},
    };
    // The folder has to be there first, because WriteText opens a file but creates no folders.
    MakeCertificateFolder("/storage0/certs/mqtt");
    WriteText(Device(kCloudCaFile), "working ca");
    WriteText(Device(kCloudCertFile), "working cert");
    WriteText(Device(kCloudKeyFile), "working key");
    for (const Case& c : cases) {
        log_.Clear();
        auto server = Serve("ok", "server", c.bodies);
        EXPECT_FALSE(Register(server->Port())) << c.refused;
        EXPECT_TRUE(
            log_.WaitFor(std::string("[E] CertificateLoader::StoreCerts err, ") + c.refused))
            << c.refused;
        EXPECT_FALSE(log_.Contains("[I] CertificateLoader::StoreCerts success"));
        // No confirmation for a set that was not stored.
        EXPECT_EQ(server->Requests().size(), 1u) << c.refused;
        // All three are compared in every case, so a sound CA in a refused set must not have
        // replaced the old one either.
        EXPECT_EQ(ReadFile(Device(kCloudCaFile)), "working ca");
        EXPECT_EQ(ReadFile(Device(kCloudCertFile)), "working cert");
        EXPECT_EQ(ReadFile(Device(kCloudKeyFile)), "working key");
        unlink((material_ + "/port").c_str());
        // The server appends to this log, so the next case would otherwise count two requests
        // instead of one.
        unlink((material_ + "/requests.log").c_str());
    }
}

TEST_F(RegistrationTest, RefusedConfirmationFailsAfterTheFilesWereStored) {
    auto server = Serve("refused");
    EXPECT_FALSE(Register(server->Port()));
    // The files are stored before the confirmation is sent, and a refusal does not take them back.
    // A false result therefore does not mean that no set is on the device.
    EXPECT_TRUE(CloudCertFilesExist());
}

TEST_F(RegistrationTest, SilenceIsAFailureAtTheTimeLimit) {
    auto server = Serve("silent");
    // Uses the client directly to set a limit of 1500 ms. The server announces 100 bytes, sends 11
    // and then sleeps for 60 seconds.
    HttpClient client("localhost", server->Port(), 1500);
    std::vector<char> answer(CertificateLoader::kAnswerCapacity + 1);
    // Goes in as the room for the answer, one byte less than the buffer holds.
    int length = CertificateLoader::kAnswerCapacity;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.PostRequest("/v1/certs", "{}", answer.data(), &length));
    const auto took = std::chrono::steady_clock::now() - start;
    // 100 ms below the limit: an earlier return would mean the request failed for another reason
    // than the silence.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    // The limit holds although the server keeps the connection open: the answer comes, where
    // waiting on the silent server would never end. The margin is for setting up and tearing
    // down the TLS context on a loaded machine, which the limit does not cover.
    EXPECT_LT(took, std::chrono::milliseconds(60000));
}

TEST_F(RegistrationTest, RenewTopicRunsTheRegistration) {
    auto server = Serve("ok");
    const std::string payload =
        "{\"username\":\"admin\",\"interface\":1,\"settings\":{\"host\":\"localhost\",\"port\":" +
        std::to_string(server->Port()) +
        ",\"cert_path\":\"/v1/certs\",\"product_path\":\"/v1/"
        "product\",\"device_name\":\"intercom\","
        "\"username\":\"dev-login\",\"password\":\"pa55word\"}}";
    const auto start = std::chrono::steady_clock::now();
    // Calls the handler the way the broker's callback would, with the server's address and login
    // inside the payload.
    settings_->OnMessage("settings/iot/certs/renew", payload.c_str(),
                         static_cast<int>(payload.size()));
    // The broker's callback does not wait for the server: the registration runs on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The second request is the confirmation, so reaching two shows that the background run got
    // through fetching and storing.
    EXPECT_TRUE(WaitUntil([&] { return server->Requests().size() == 2u; }, 60000));
    EXPECT_TRUE(WaitUntil([] { return CloudCertFilesExist(); }, 60000));
}

}  // namespace

// The running intercom program's HTTPS certificate upload on a full disk: the failed write says so
// in its error line, the old files stay and the web server is not ended; with room again the same
// upload is installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/intercom_cloud/CertificateTestSupport.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using certs_test::CertificateSet;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

// The members start in declaration order: root_ first, because fault_ and program_ are built from
// it, and program_ last, because it also needs broker_. They are destroyed in reverse, so the
// program goes before the broker and the folder it works in. Keep that order when adding a member.
class HttpsCertificatesStoreFault : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, so without the mount neither
        // broker nor program is started.
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        material_ = root_.Root().Path() + "/material";
        mkdir(material_.c_str(), 0755);
        certs_ = std::make_unique<CertificateSet>(material_);
        ASSERT_TRUE(certs_->Ok());
        // The old texts differ from the generated material and from each other, so the test can
        // tell a kept file from a replaced, emptied or swapped one.
        for (const char* name : {"ca.crt", "server.crt", "server.key"}) {
            certs_test::WriteText(root_.Root().Make(std::string("/storage0/certs/") + name),
                                  std::string("old ") + name);
        }
        ASSERT_TRUE(broker_.Start());
        // Subscribed before the program starts, so that its first settings/iot/get cannot be
        // missed.
        out_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                std::vector<std::string>{"settings/iot/get"});
        ASSERT_TRUE(out_->Start());
        program_.Start();
        // The program publishes its sections once it has subscribed.
        ASSERT_TRUE(WaitUntil([&] { return !out_->Payloads("settings/iot/get").empty(); }, 60000))
            << program_.Log();
    }
    std::string Device(const std::string& name) const {
        return ReadFile(fault_.RecordFolder() + "/certs/" + name);
    }

    DeviceRoot root_;
    StorageFault fault_{StorageFaultKind::kDiskFull, root_.Root().Path(), "2m"};
    std::string material_;
    std::unique_ptr<CertificateSet> certs_;
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> out_;
    IntercomProgram program_{root_, broker_};
};

TEST_F(HttpsCertificatesStoreFault, AnUploadNotWrittenIsLoggedAndKeepsTheOldSet) {
    const std::string ca = certs_->Text("ca.crt");
    const std::string cert = certs_->Text("server.crt");
    const std::string key = certs_->Text("server.key");
    const std::string upload = certs_test::Upload(ca, cert, key);
    const char kInstalled[] = "[C] New certificates have been successfully uploaded";

    // The disk has to be full before the upload is published, or the write could succeed.
    ASSERT_TRUE(fault_.Break());
    ASSERT_TRUE(broker_.Publish("https/certs/set", upload));
    // The awaited text stops at the folder, so it matches whichever of the three files fails.
    ASSERT_TRUE(program_.WaitLog("[E] CertUploader::WriteCertFiles. /storage0/certs/", 1, 60000))
        << program_.Log();
    EXPECT_EQ(std::string::npos, program_.Log().find(kInstalled)) << program_.Log();
    EXPECT_EQ(Device("ca.crt"), "old ca.crt");
    EXPECT_EQ(Device("server.crt"), "old server.crt");
    EXPECT_EQ(Device("server.key"), "old server.key");

    fault_.Mend();
    // The payload is the same as before, so the room on the disk is what makes the difference.
    ASSERT_TRUE(broker_.Publish("https/certs/set", upload));
    ASSERT_TRUE(program_.WaitLog(kInstalled, 1, 60000)) << program_.Log();
    EXPECT_EQ(Device("ca.crt"), ca);
    EXPECT_EQ(Device("server.crt"), cert);
    EXPECT_EQ(Device("server.key"), key);
    // The web server is ended once, for the upload that was installed.
    const auto ended = [&] {
        const std::string commands = ReadFile(root_.Commands());
        size_t count = 0;
        for (size_t at = commands.find("killall Webrenn"); at != std::string::npos;
             at = commands.find("killall Webrenn", at + 1)) {
            ++count;
        }
        return count;
    };
    // The success line in the log does not prove that the command is recorded yet, so the test
    // first waits for one. A kill caused by the failed upload would make the count 2.
    ASSERT_TRUE(WaitUntil([&] { return ended() > 0; }, 60000)) << ReadFile(root_.Commands());
    EXPECT_EQ(ended(), 1u) << ReadFile(root_.Commands());
}

}  // namespace

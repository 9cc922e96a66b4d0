// Factory identity provisioning against a factory server played by Python's http.server on
// loopback: the posted description, the identity written to the board, the reboot after the
// board reports it back, and the refusals of bad addresses, bad answers and bad reports.
#include "intercom/board/FactoryIdReader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "intercom/board/FactoryIdModels.h"
#include "intercom/board/RebootRequests.h"
#include "tests/intercom/LifecycleTestSupport.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace {

using namespace lifecycle_test;
using settings_test::ReadFile;
using settings_test::WaitUntil;

// Binding port 0 lets the system choose a free port. The script prints it as "port N" and flushes
// at once, because Serve waits for that line. A POST is appended to the output file as one line of
// path, content type and body. The file is closed before the response goes out, so a client that
// has its answer can rely on the line being there.
const char* const kServer = R"(import http.server, sys
status = int(sys.argv[1]); body = open(sys.argv[2], 'rb').read(); out = sys.argv[3]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with open(out, 'ab') as f:
            f.write(self.path.encode() + b' ' + self.headers.get('Content-Type', '').encode() +
                    b' ' + data + b'\n')
        self.send_response(status)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print('port', s.server_address[1], flush=True)
s.serve_forever()
)";

// A board identity record: model 0x12345678, hardware 3, firmware 0x0102.
Bytes Identity(bool virgin, const Bytes& mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55},
               const std::string& serial = "SN00000000000001", uint8_t uuidByte = 0xAB) {
    // Offsets in the 97 bytes: model 4-7, hardware 8, firmware 10-11 with the low byte first,
    // virgin flag 42, MAC 43-48, serial 49-64, UUID 65-80. Whatever is not set stays zero, so a
    // short serial is zero padded and an empty one is sixteen zero bytes.
    Bytes r(97, 0);
    const uint32_t model = 0x12345678;
    memcpy(&r[4], &model, 4);
    r[8] = 3;
    r[10] = 0x02;
    r[11] = 0x01;
    r[42] = virgin ? 1 : 0;
    std::copy(mac.begin(), mac.end(), r.begin() + 43);
    // The serial may have at most 16 characters, as the default has: 49 + 16 = 65, where the UUID
    // starts. The UUID is filled afterwards and would overwrite a longer serial's tail.
    std::copy(serial.begin(), serial.end(), r.begin() + 49);
    std::fill(r.begin() + 65, r.begin() + 81, uuidByte);
    return r;
}

// Tests play both neighbours of the provisioning object: Read stands in for the MQTT message,
// Report for the board, and board_ records the frames sent back. The connection is never started
// here, so nothing depends on a broker.
class FactoryIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        // Steps of 10 to 50 ms keep a reboot sequence short enough to run inside a test. They are
        // set before the provisioning object exists.
        RebootTimings t;
        t.stepMs = 10;
        t.stopServicesMs = 50;
        t.closeNetworksMs = 50;
        t.hardResetAckMs = 10;
        SetRebootTimings(t);
        provisioning_ = std::make_unique<FactoryIdProvisioning>(connection_, nullptr, board_);
    }
    // Members are destroyed in reverse order, which would take server_ down before provisioning_.
    // Resetting here ends the provisioning object while the server, board and connection still
    // exist.
    void TearDown() override { provisioning_.reset(); }
    // Starts the server answering every POST with the status and body.
    void Serve(int status, const std::string& body) {
        const std::string dir = root_.Root().Path();
        // The temporary streams close at the end of their statements, so script and answer are
        // complete on disk before the command starts.
        std::ofstream(dir + "/server.py") << kServer;
        std::ofstream(dir + "/answer") << body;
        server_.StartCommand(dir + "/server.log",
                             {"/usr/bin/python3", dir + "/server.py", std::to_string(status),
                              dir + "/answer", dir + "/posted"});
        // The whole line: a read as the server writes it can stop before the number.
        ASSERT_TRUE(server_.WaitLog("\n")) << server_.Output();
        // Skips the five characters of "port ": from "port 40123" atoi gets "40123" and stops at
        // the newline.
        port_ = atoi(server_.Output().substr(5).c_str());
    }
    // Tests look at the posted file and the board's frames straight after this call, so they rely
    // on the request being finished when OnMessage returns.
    int Read(const std::string& json) {
        return provisioning_->OnMessage("factoryid/read", json.c_str(),
                                        static_cast<int>(json.size()));
    }
    // Needs Serve first, since port_ is 0 until the server has printed its port.
    std::string Url(const std::string& protocol = "http") {
        return R"({"protocol":")" + protocol + R"(","hostname":"127.0.0.1","port":)" +
               std::to_string(port_) + R"(,"pathname":"/factory/id"})";
    }
    std::string Posted() { return ReadFile(root_.Root().Path() + "/posted"); }
    // As the serial link hands a report to every listener.
    void Report(const Bytes& record) {
        // Command 0x3C is used in both directions: reports come in through DispatchFrame, and
        // identity writes are found with Frames(0x3C).
        ASSERT_TRUE(
            board_.DispatchFrame(0x3C, record.data(), static_cast<uint16_t>(record.size())));
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    RecordingUart board_;
    std::unique_ptr<FactoryIdProvisioning> provisioning_;
    ProgramUnderTest server_;
    int port_ = 0;
};

// The serial has 20 characters, four more than the record holds, so the first test can see it
// being cut.
const char* const kAnswer =
    R"({"device_mac":"02:a0:b1:c2:d3:e4","device_sn":"QX5050-0000000042XYZ",)"
    R"("device_uuid":"0123abcd-4567-89ef-0123-456789abcdef"})";

TEST_F(FactoryIdTest, VirginBoardGetsTheServersIdentityAndTheReportBackReboots) {
    Serve(200, kAnswer);
    // Before a board without identity reported, requests go nowhere.
    Report(Identity(false));
    EXPECT_EQ(Read(Url()), 1);
    EXPECT_FALSE(provisioning_->HasReader());
    EXPECT_EQ(Posted(), "");

    // The set virgin flag is what creates the reader; the same record with the flag clear left
    // HasReader false above.
    Report(Identity(true));
    ASSERT_TRUE(provisioning_->HasReader());
    Read(Url());
    const std::string posted = Posted();
    EXPECT_EQ(posted.substr(0, posted.find('{')), "/factory/id application/json ") << posted;
    // The board values come from the reported record as eight hex digits: firmware bytes 0x02,
    // 0x01 read as 0x0102 and are posted as "00000102". For camera_sw just the key is checked.
    for (const char* pair :
         {R"("camera_model":"17008081")", R"("camera_hw":"00000002")",
          R"("board_model":"12345678")", R"("board_sw":"00000102")", R"("board_hw":"00000003")",
          R"("product":"QX-5050")", R"("camera_sw":")"}) {
        EXPECT_NE(posted.find(pair), std::string::npos) << pair << "\n" << posted;
    }
    const auto writes = board_.Frames(0x3C);
    ASSERT_EQ(writes.size(), 1u) << Join(log_.Lines());
    const Bytes& w = writes[0].payload;
    ASSERT_EQ(w.size(), 97u);
    // The written record still carries the virgin flag, and bytes 4 to 41 are zero: the reported
    // model, hardware and firmware are not echoed.
    EXPECT_EQ(w[42], 1);
    EXPECT_EQ(Bytes(w.begin() + 43, w.begin() + 49), (Bytes{0x02, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4}));
    // The first 16 of 20 characters: "QX5050-" and nine of the ten digits, so the final "2" and
    // "XYZ" are dropped.
    EXPECT_EQ(std::string(w.begin() + 49, w.begin() + 65), "QX5050-000000004");
    // UUID bytes follow the order of the text, from "01" at offset 65 to "ef" at offset 80.
    EXPECT_EQ(w[65], 0x01);
    EXPECT_EQ(w[80], 0xEF);
    EXPECT_TRUE(std::all_of(w.begin() + 4, w.begin() + 42, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(
        log_.WaitFor("[I] FactoryIdReader resp. mac: '02:a0:b1:c2:d3:e4' sn: "
                     "'QX5050-0000000042XYZ'"));

    // The board still reports no identity: no reboot yet.
    Report(Identity(true));
    EXPECT_TRUE(log_.WaitFor("[I] FactoryIdReader::OnDeviceIdDataReceived. still virgin"));
    EXPECT_EQ(GetRebootSequence(), nullptr);
    // Just the MAC matches the server's answer; serial and UUID are the helper's defaults, and the
    // reboot follows all the same.
    Report(Identity(false, {0x02, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4}));
    EXPECT_TRUE(log_.WaitFor("[I] New MAC Addres: 02:a0:b1:c2:d3:e4")) << Join(log_.Lines());
    EXPECT_TRUE(log_.WaitFor("[C] Device was rebooted by system"));
    EXPECT_NE(GetRebootSequence(), nullptr);
}

TEST_F(FactoryIdTest, BadAddressesAndFailedRequestsWriteNothing) {
    Serve(404, "no identity for this panel yet");
    // Creates the reader, so that the refusals below come from the address checks and not from a
    // missing reader.
    Report(Identity(true));
    const std::vector<std::pair<std::string, std::string>> addresses = {
        {R"({"protocol":"https","hostname":"h","port":80})",
         "[E] FactoryIdUrlModel: error protocol: 'https'"},
        {R"({"protocol":"HTTP","hostname":"h","port":80})",
         "[E] FactoryIdUrlModel: error protocol: 'HTTP'"},
        {R"({"protocol":"http","hostname":"","port":80})",
         "[E] FactoryIdUrlModel: error hostname: empty"},
        {R"({"protocol":"http","hostname":"h","port":0})",
         "[E] FactoryIdUrlModel: error port: '0'"},
        {R"({"protocol":"http","hostname":"h","port":65536})",
         "[E] FactoryIdUrlModel: error port: '65536'"},
        {R"({"protocol":"http","hostname":"h"})", "[E] FactoryIdUrlModel: error port: '-1'"},
    };
    for (const auto& [json, line] : addresses) {
        log_.Clear();
        Read(json);
        // Comparing the whole log shows that checking stops at the first error and that no request
        // line follows. Ports 0 and 65536 lie just outside the valid range, and a missing port is
        // reported as -1.
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{line}) << json;
    }
    for (const std::string& garbage :
         {std::string(""), std::string("{"), std::string("null"), std::string("[1]"),
          std::string(5000, 'a'), std::string("{\"port\":\"80\"}")}) {
        EXPECT_EQ(Read(garbage), 1);
    }
    EXPECT_EQ(Posted(), "");

    log_.Clear();
    Read(Url());
    EXPECT_TRUE(log_.WaitFor("[E] TFactoryIdHttpClient err: 404, no identity for this panel yet"))
        << Join(log_.Lines());
    EXPECT_TRUE(log_.WaitFor("[E] FactoryIdReader::Request - error PostRequest"));
    // The server saw this request, so the failure lies in the 404 answer and not in sending.
    EXPECT_NE(Posted(), "");
    // Nothing listens on the port once the server is gone.
    server_.Kill();
    // The 404 above logged the same "error PostRequest" line; without clearing, the next wait
    // would succeed on the old one.
    log_.Clear();
    Read(Url());
    EXPECT_TRUE(log_.WaitFor("[E] FactoryIdReader::Request - error PostRequest"))
        << Join(log_.Lines());
    EXPECT_TRUE(board_.Frames(0x3C).empty());
}

TEST_F(FactoryIdTest, AnswersWithAnInvalidMemberWriteNothing) {
    // The first MAC has the lowest bit of its first byte set, which marks a group address. In 0xAA
    // that bit is clear, so the second one stands out by its six equal bytes instead.
    const std::vector<std::pair<std::string, std::string>> answers = {
        {R"({"device_mac":"01:a0:b1:c2:d3:e4","device_sn":"S","device_uuid":"0123abcd-4567-89ef-0123-456789abcdef"})",
         "[E] FactoryIdResponseModel error - no valid Mac: '01:a0:b1:c2:d3:e4'"},
        {R"({"device_mac":"aa:aa:aa:aa:aa:aa","device_sn":"S","device_uuid":"0123abcd-4567-89ef-0123-456789abcdef"})",
         "[E] FactoryIdResponseModel error - no valid Mac: 'aa:aa:aa:aa:aa:aa'"},
        {R"({"device_mac":"02:a0:b1:c2:d3:e4","device_sn":"","device_uuid":"0123abcd-4567-89ef-0123-456789abcdef"})",
         "[E] FactoryIdResponseModel error - no valid SerialNumber: ''"},
        {R"({"device_mac":"02:a0:b1:c2:d3:e4","device_sn":"S","device_uuid":"00000000-0000-0000-0000-000000000000"})",
         "[E] FactoryIdResponseModel error - no valid Uuid: "
         "'00000000-0000-0000-0000-000000000000'"},
    };
    for (const auto& [json, line] : answers) {
        FactoryIdResponseModel model;
        log_.Clear();
        // Parsing succeeds for these answers; the refusal comes from Validate, with one log line
        // because one member is wrong in each.
        ASSERT_TRUE(model.FromJsonString(json.c_str(), static_cast<int>(json.size())));
        EXPECT_FALSE(model.Validate());
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{line});
    }
    // Runs the first answer through the whole path: even with status 200 no frame may reach the
    // board.
    Serve(200, answers[0].first);
    Report(Identity(true));
    Read(Url());
    EXPECT_TRUE(log_.WaitFor(answers[0].second)) << Join(log_.Lines());
    EXPECT_TRUE(board_.Frames(0x3C).empty());
}

TEST_F(FactoryIdTest, ReportsWithAnInvalidIdentityDoNotReboot) {
    Report(Identity(true));
    // One field is bad per record: a group MAC, a MAC of equal bytes, a serial of zeros, a UUID of
    // zeros. The virgin flag is clear in them, so the identity checks alone hold back the reboot.
    const std::vector<std::pair<Bytes, std::string>> reports = {
        {Identity(false, {0x01, 0x11, 0x22, 0x33, 0x44, 0x55}),
         "[E] FactoryIdReader::OnDeviceIdDataReceived. invalid MAC"},
        {Identity(false, {0x02, 0x02, 0x02, 0x02, 0x02, 0x02}),
         "[E] FactoryIdReader::OnDeviceIdDataReceived. invalid MAC"},
        {Identity(false, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, ""),
         "[E] FactoryIdReader::OnDeviceIdDataReceived. invalid SerialNumber"},
        {Identity(false, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, "S", 0),
         "[E] FactoryIdReader::OnDeviceIdDataReceived. invalid Uuid"},
    };
    for (const auto& [record, line] : reports) {
        log_.Clear();
        Report(record);
        EXPECT_TRUE(log_.WaitFor(line)) << Join(log_.Lines());
        EXPECT_EQ(Join(log_.Lines()).find("New MAC"), std::string::npos);
    }
    EXPECT_EQ(GetRebootSequence(), nullptr);
}

}  // namespace

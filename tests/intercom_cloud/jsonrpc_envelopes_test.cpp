// JSON-RPC envelopes of the cloud bridge: the version check, required and optional members, the
// parameters a request refers to, and the device status request written whole or not at all.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/system/FirmwareInfo.h"
#include "intercom/cloud/DeviceStatusModel.h"
#include "intercom/cloud/IotParamsModels.h"
#include "intercom/registration/RegistrationModels.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "shared/cloudrpc/IotResultModels.h"
#include "shared/cloudrpc/JsonRpc20.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// The envelope tests feed literal JSON texts to requests and responses, or write them out, and
// compare exact text, member values and captured log lines. Parameter and result models belong to
// the test and are handed to the envelope by pointer, so after a parse the test reads the values
// from its own model. The status tests first lay out a command line and a flash block under a
// scratch root, because the firmware version in the request is taken from there. The initializer
// below uses the comma operator to turn the system log off during static initialization.
const bool kSystemLogOff = (SetSystemLogEnabled(false), true);

// The version is compared as text, so "2.00" is refused although it is numerically equal, while a
// bare number 2.0 already fails as a field of the wrong type and gives the other log line.
TEST(JsonRpc20Test, VersionOtherThanTwoIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        bool parses;
        const char* line;  // the one line logged, if any
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":5})", true, nullptr},
        {R"({"jsonrpc":"1.0","id":5})", false, "[E] JsonRpc20 version err: 1.0 != 2.0"},
        {R"({"jsonrpc":"2.00","id":5})", false, "[E] JsonRpc20 version err: 2.00 != 2.0"},
        {R"({"jsonrpc":"","id":5})", false, "[E] JsonRpc20 version err:  != 2.0"},
        {R"({"id":5})", false, "[E] JsonObject::TryParse. error in field 'jsonrpc'"},
        {R"({"jsonrpc":2.0,"id":5})", false, "[E] JsonObject::TryParse. error in field 'jsonrpc'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        JsonRpc20Response response;
        EXPECT_EQ(response.FromJsonString(c.text, -1), c.parses);
        if (c.line == nullptr) {
            EXPECT_TRUE(capture.Lines().empty());
        } else {
            // Comparing the whole list, not searching in it, also catches a refusal that logs a
            // second line.
            EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.line});
        }
    }
}

TEST(JsonRpc20Test, DefaultRequestWritesTheHighestIdAndReadsAnyRequestEnvelope) {
    JsonRpc20Request request;
    // The default id is 4294967295, the largest 32-bit unsigned value, and a request without a
    // parameters model still writes an empty params object.
    EXPECT_EQ(JsonText(request), R"({"jsonrpc":"2.0","method":"","params":{},"id":4294967295})");

    // No model is attached yet, so the params object is accepted with whatever it holds and just
    // the method and id are read.
    ASSERT_TRUE(request.FromJsonString(
        R"({"jsonrpc":"2.0","method":"unlock","params":{"relay_index":2},"id":17})", -1));
    EXPECT_STREQ(request.method->value, "unlock");
    EXPECT_EQ(request.id->value, 17u);

    // Then the same text into the method's own parameters.
    IotUnlockModel unlock;
    // The request fills the model through this pointer, so the model has to outlive the parse;
    // relay_index 2 then shows up in the test's own object.
    request.SetParams(&unlock);
    ASSERT_TRUE(request.FromJsonString(
        R"({"jsonrpc":"2.0","method":"unlock","params":{"relay_index":2},"id":17})", -1));
    EXPECT_EQ(unlock.relayIndex->value, 2);

    // Version, method and id are all present here, so the refusal can come from the absent params
    // alone: the member is required even when no model is attached.
    JsonRpc20Request noParams;
    EXPECT_FALSE(noParams.FromJsonString(R"({"jsonrpc":"2.0","method":"x","id":1})", -1));
}

TEST(JsonRpc20Test, RequestWritesItsParametersInPlace) {
    IotSetTimeModel time(1700000000u);
    JsonRpc20Request request("set_time", &time, 3u);
    EXPECT_EQ(JsonText(request),
              R"({"jsonrpc":"2.0","method":"set_time","params":{"time":1700000000},"id":3})");
}

TEST(JsonRpc20Test, AnswersCarryErrorOrResultAndEitherMayBeMissing) {
    IotErrorModel error("u-1", -32601, "Method not found");
    JsonRpc20ErrorResponse errorAnswer(&error, 9u);
    EXPECT_EQ(JsonText(errorAnswer),
              R"({"jsonrpc":"2.0","id":9,"error":{"uuid":"u-1","code":-32601,)"
              R"("msg":"Method not found"}})");

    IotStatusModel status("u-1", "ok");
    JsonRpc20ResultResponse resultAnswer(&status, 10u);
    EXPECT_EQ(JsonText(resultAnswer),
              R"({"jsonrpc":"2.0","id":10,"result":{"uuid":"u-1","status":"ok"}})");

    // An answer without an error member still parses and leaves error null, so a caller has to
    // check IsNull before using it. When the member is there, absent parts such as msg read as
    // empty strings.
    IotErrorModel readError;
    JsonRpc20ErrorResponse readErrorAnswer(&readError, 0u);
    EXPECT_TRUE(readErrorAnswer.FromJsonString(R"({"jsonrpc":"2.0","id":4})", -1));
    EXPECT_TRUE(readErrorAnswer.error->IsNull());
    ASSERT_TRUE(
        readErrorAnswer.FromJsonString(R"({"jsonrpc":"2.0","id":4,"error":{"code":7}})", -1));
    EXPECT_EQ(readError.code->value, 7);
    EXPECT_STREQ(readError.msg->value, "");
    // Not one member of the error model is required, unlike the members of the envelope around it.
    IotErrorModel bare;
    EXPECT_TRUE(bare.FromJsonString("{}", -1));

    CertsModel certs;
    JsonRpc20ResultResponse certsAnswer(&certs, 0u);
    ASSERT_TRUE(certsAnswer.FromJsonString(
        R"({"jsonrpc":"2.0","id":1,"result":{"ca":"A","cert":"B","key":"C"}})", -1));
    EXPECT_STREQ(certs.key->value, "C");
    // A PEM text keeps 3071 characters.
    const std::string pem(4000, 'P');
    // The parse reports success although 929 of the 4000 characters are dropped, so the return
    // value does not tell a caller that the text was cut.
    ASSERT_TRUE(
        certs.FromJsonString(("{\"ca\":\"" + pem + "\",\"cert\":\"\",\"key\":\"\"}").c_str(), -1));
    EXPECT_EQ(std::string(certs.ca->value), pem.substr(0, 3071));
}

// The registration server's login and password never reach a log line, also when the request
// carrying them is refused.
TEST(JsonRpc20Test, CertificateCredentialsAreNeverLogged) {
    // Each text is refused for a different reason: a wrong version, a uuid that is a number, and
    // parameters that lack members. Every one is tried against both models.
    const char* texts[] = {
        R"({"jsonrpc":"1.0","method":"get_certs","params":{"login":"L0gin","password":"Secr3t",)"
        R"("uuid":"u","type":"t","model":"m"},"id":1})",
        R"({"jsonrpc":"2.0","method":"get_certs","params":{"login":"L0gin","password":"Secr3t",)"
        R"("uuid":7,"type":"t","model":"m"},"id":1})",
        R"({"jsonrpc":"2.0","method":"flash_result","params":{"login":"L0gin",)"
        R"("password":"Secr3t","uuid":"u"},"id":1})",
    };
    for (const char* text : texts) {
        LogCapture capture;
        GetCertsParamsModel certs;
        FlashResultParamsModel flash;
        JsonRpc20Request request;
        request.SetParams(&certs);
        EXPECT_FALSE(request.FromJsonString(text, -1));
        request.SetParams(&flash);
        EXPECT_FALSE(request.FromJsonString(text, -1));
        // Without this check an empty log would let the two searches below pass without proving
        // anything.
        EXPECT_FALSE(capture.Lines().empty());
        for (const std::string& line : capture.Lines()) {
            EXPECT_EQ(line.find("L0gin"), std::string::npos) << line;
            EXPECT_EQ(line.find("Secr3t"), std::string::npos) << line;
        }
    }
    // The credentials are kept out of the log, not out of the request: the text to be sent must
    // carry both in full.
    GetCertsParamsModel certs("L0gin", "Secr3t", "u", "t", "QX-5050");
    JsonRpc20Request request("get_certs", &certs, 2u);
    EXPECT_EQ(JsonText(request),
              R"({"jsonrpc":"2.0","method":"get_certs","params":{"login":"L0gin",)"
              R"("password":"Secr3t","uuid":"u","type":"t","model":"QX-5050"},)"
              R"("id":2})");
}

class DeviceStatusRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The header entry names the block device that holds the version bytes, so this path and
        // the one written below have to agree.
        std::ofstream(root_.Make("/proc/cmdline")) << "header=/dev/mtdblock3 x\n";
        std::string block(65536, '\0');
        // The three bytes 2, 5 and 117 come out as "SW:2.05.117" in the request, the minor number
        // padded to two digits.
        block[12] = 2;    // major
        block[16] = 5;    // minor
        block[20] = 117;  // patch
        std::ofstream(root_.Make("/dev/mtdblock3"), std::ios::binary) << block;
        // The reset follows the writing of both files, so the version text is worked out from this
        // block; the one in TearDown keeps it from reaching later tests.
        ResetFirmwareVersionText();
    }
    void TearDown() override { ResetFirmwareVersionText(); }

    // The text with its id replaced by 0, and that id.
    static std::string WithoutId(std::string text, unsigned long* id) {
        // The opening quote in the pattern keeps it from matching inside "uuid". The pattern is 5
        // characters long, hence at + 5, and the id must be the last member, as its digits are
        // taken to end at the next closing brace.
        size_t at = text.find("\"id\":");
        size_t end = text.find('}', at);
        *id = std::stoul(text.substr(at + 5, end - at - 5));
        return text.replace(at + 5, end - at - 5, "0");
    }

    ScratchRoot root_;
};

TEST_F(DeviceStatusRequestTest, CarriesTheModelVersionInfoAndTheCurrentTime) {
    const char expected[] =
        R"({"jsonrpc":"2.0","method":"device_status","params":{"uuid":"0102-ab","model":"QX-5050",)"
        R"("fw_ver":"HW:rev B SW:2.05.117 MV:2.3","online":true,"sn":"SN0001"},"id":0})";
    std::vector<char> grown;
    // The id is the current time in seconds, so it is bounded from both sides; an exact comparison
    // would fail whenever the second changed during the test.
    unsigned long before = static_cast<unsigned long>(time(nullptr));
    ASSERT_TRUE(BuildDeviceStatusRequest(true, "0102-ab", 3, grown, "SN0001", "rev B"));
    char fixed[512];
    ASSERT_TRUE(
        BuildDeviceStatusRequest(true, "0102-ab", 3, fixed, sizeof fixed, "SN0001", "rev B"));
    unsigned long after = static_cast<unsigned long>(time(nullptr));
    for (const std::string& text : {std::string(grown.data()), std::string(fixed)}) {
        unsigned long id = 0;
        EXPECT_EQ(WithoutId(text, &id), expected);
        EXPECT_GE(id, before);
        EXPECT_LE(id, after);
    }
}

// A buffer one byte short of the text gets nothing: a cut request is never sent.
TEST_F(DeviceStatusRequestTest, TextThatDoesNotFitIsRefusedWhole) {
    std::vector<char> whole;
    const std::string longSerial(200, 'S');
    ASSERT_TRUE(BuildDeviceStatusRequest(false, "0102-ab", 3, whole, longSerial.c_str(), "rev B"));
    const int length = static_cast<int>(strlen(whole.data()));
    // Without the 200 characters of the serial the text stays well below 300, so this shows that
    // the serial was not dropped.
    ASSERT_GT(length, 300);

    // One byte beyond the text is needed for the terminating zero, and that is the smallest size
    // that succeeds.
    std::vector<char> exact(length + 1, 'x');
    EXPECT_TRUE(BuildDeviceStatusRequest(false, "0102-ab", 3, exact.data(), length + 1,
                                         longSerial.c_str(), "rev B"));
    EXPECT_EQ(strlen(exact.data()), static_cast<size_t>(length));

    // There is room for every character but not for the terminator. The 'x' filling shows that the
    // refusal itself writes the zero that makes the buffer an empty string.
    std::vector<char> shorter(length, 'x');
    EXPECT_FALSE(BuildDeviceStatusRequest(false, "0102-ab", 3, shorter.data(), length,
                                          longSerial.c_str(), "rev B"));
    EXPECT_STREQ(shorter.data(), "");
}

}  // namespace

/*
 * Checks two JSON models of the cloud connection. The settings model is parsed, checked, written
 * to its record block and read back, with the block's byte layout pinned by offsets, and its
 * change lines must not show the password. The connect model is compared as JSON text, parsed back
 * from it, and must refuse a text that lacks a member.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intercom/registration/IotCloudConnectModel.h"
#include "json/FieldRead.h"
#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/IotCloudSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Compared as text, so the order of the members counts as well as their values. Both ways of
// constructing an empty model must give it.
const char* const kDefaultJson =
    "{\"use_tls\":false,\"host\":\"\",\"port\":0,\"username\":\"\",\"password\":\"\","
    "\"ignore_plan\":false}";

TEST(IotCloudSettingsModel, DefaultsWriteTheSectionJsonAndValidateWithAnyTcpPort) {
    IotCloudSettingsModel plain;
    IotCloudSettingsModel fromNull(nullptr);
    EXPECT_EQ(kDefaultJson, JsonText(plain));
    EXPECT_EQ(kDefaultJson, JsonText(fromNull));
    // Port 0 (unset) and an empty host are accepted as they are.
    LogCapture capture;
    EXPECT_TRUE(CheckModelRules(plain));
    plain.port->value = 65535;
    EXPECT_TRUE(CheckModelRules(plain));
    EXPECT_TRUE(capture.Lines().empty());
    // Validate is called directly here because its FieldRead names the refused field. The values
    // lie on both sides of the accepted range, 65536 being one above the top.
    for (int port : {-5, -1, 65536}) {
        SCOPED_TRACE(port);
        FieldRead read;
        plain.port->value = port;
        EXPECT_FALSE(plain.Validate(read));
        EXPECT_EQ(read.Field(), "port");
    }
}

TEST(IotCloudSettingsModel, FullLengthTextsLandAndRoundTrip) {
    // These are the longest texts the block keeps. The JSON below adds two characters to the host
    // and one each to username and password, and parsing must still succeed.
    const std::string host(255, 'h');
    const std::string username(63, 'u');
    const std::string password(63, 'p');
    // Longer texts are cut to what the block holds.
    const std::string json = "{\"use_tls\":true,\"host\":\"" + host + "xx\",\"port\":8883," +
                             "\"username\":\"" + username + "x\",\"password\":\"" + password +
                             "x\",\"ignore_plan\":true}";
    IotCloudSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    IotCloudBlock block;
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    // Raw offsets pin the stored layout: use_tls is byte 0, the host takes 256 bytes with its
    // terminator, so port starts at 1 + 256 = 257. Its 4 bytes and two texts of 64 bytes each lead
    // to ignore_plan at 257 + 4 + 128 = 389. Moving a field would misread records already stored.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(host, block.host);
    int32_t port;
    std::memcpy(&port, bytes + 257, sizeof(port));  // unaligned in the record
    EXPECT_EQ(8883, port);
    EXPECT_EQ(username, block.username);
    EXPECT_EQ(password, block.password);
    EXPECT_EQ(1, bytes[389]);
    // The last two bytes belong to no setting, so the write must leave the marker in them.
    EXPECT_EQ(0xAB, bytes[390]);
    EXPECT_EQ(0xAB, bytes[391]);

    IotCloudSettingsModel reread(&block);
    // The same JSON without the extra characters: what comes back from the block is the shortened
    // text.
    const std::string cut = "{\"use_tls\":true,\"host\":\"" + host + "\",\"port\":8883," +
                            "\"username\":\"" + username + "\",\"password\":\"" + password +
                            "\",\"ignore_plan\":true}";
    EXPECT_EQ(cut, JsonText(reread));
    IotCloudBlock copy;
    // Copying first carries the two marker bytes over, so the compare of the whole block can
    // succeed.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(IotCloudSettingsModel, ChangeLinesInOrderWithPasswordMasked) {
    IotCloudSettingsModel old;
    IotCloudSettingsModel now;
    now.use_tls->value = true;
    now.host->SetValue("mqtt.example.net");
    now.port->value = 8883;
    now.username->SetValue("panel-7");
    now.password->SetValue("hunter2");
    now.ignore_plan->value = true;
    LogCapture capture;
    now.LogChanges(old);
    // The order of the lines is the model's own, neither the order of the assignments above nor
    // that of the JSON members. The password line tells that a change happened but shows neither
    // value.
    const std::vector<std::string> expected = {
        "[I] IoT Cloud, field: port, old value:0, new value:8883",
        "[I] IoT Cloud, field: host, old value:, new value:mqtt.example.net",
        "[I] IoT Cloud, field: password, changed",
        "[I] IoT Cloud, field: username, old value:, new value:panel-7",
        "[I] IoT Cloud, field: ignore_plan, old value:false, new value:true",
        "[I] IoT Cloud, field: use_tls, old value:false, new value:true",
    };
    EXPECT_EQ(expected, capture.Lines());

    capture.Clear();
    IotCloudSettingsModel rekeyed;
    // Cloning makes the password the sole difference, so exactly one line is expected. Here both
    // passwords are non-empty, and still neither may appear.
    rekeyed.CloneFrom(&now);
    rekeyed.password->SetValue("hunter3");
    rekeyed.LogChanges(now);
    EXPECT_EQ(std::vector<std::string>{"[I] IoT Cloud, field: password, changed"}, capture.Lines());
    EXPECT_TRUE(now.Equals(&now));
}

TEST(IotCloudConnectModel, JsonMembersInOrderAllMandatory) {
    IotCloudConnectModel empty;
    EXPECT_EQ(
        "{\"host\":\"\",\"port\":0,\"cert_path\":\"\",\"product_path\":\"\","
        "\"device_name\":\"\",\"username\":\"\",\"password\":\"\"}",
        JsonText(empty));

    // The constructor takes its arguments in the order of the JSON members. Five of them are texts
    // that could be swapped unnoticed by the compiler, so each gets a distinct value.
    IotCloudConnectModel given("reg.example.net", 443, "/certs", "/product", "dev-1", "user",
                               "pass");
    const std::string json =
        "{\"host\":\"reg.example.net\",\"port\":443,\"cert_path\":\"/certs\","
        "\"product_path\":\"/product\",\"device_name\":\"dev-1\",\"username\":\"user\","
        "\"password\":\"pass\"}";
    EXPECT_EQ(json, JsonText(given));

    IotCloudConnectModel parsed;
    ASSERT_TRUE(parsed.FromJsonString(json.c_str(), -1));
    EXPECT_TRUE(parsed.Equals(&given));

    // The text from above without device_name. Each other member is present and well formed, so
    // the missing one is the sole reason for the refusal.
    const char* const withoutDeviceName =
        "{\"host\":\"reg.example.net\",\"port\":443,\"cert_path\":\"/certs\","
        "\"product_path\":\"/product\",\"username\":\"user\",\"password\":\"pass\"}";
    IotCloudConnectModel partial;
    LogCapture capture;
    EXPECT_FALSE(partial.FromJsonString(withoutDeviceName, -1));
}

}  // namespace

/*
 * Checks the three network ports as a settings model and then the general check of a settings
 * change. The model tests carry values from JSON through CheckModelRules into a PortsBlock and
 * back, and pin the range limits and the change lines. The last test runs a sequence of changes
 * twice, once without a scratch record and once with a single reused one, and requires equal
 * answers. The order of its cases matters, because what one check leaves in the scratch is what
 * the next one starts from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/PortsSettingsModel.h"
#include "shared/settings/SettingsCheck.h"
#include "shared/settings/SettingsSet.h"
#include "storage/MainSettingsRecord.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(PortsSettingsModel, DefaultsAreTheStandardPorts) {
    const char* const expected = "{\"rtspPort\":554,\"httpPort\":80,\"httpsPort\":443}";
    // A null block and no argument must both give the defaults, and those defaults already satisfy
    // the rules.
    PortsSettingsModel fromNull(nullptr);
    PortsSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    EXPECT_TRUE(CheckModelRules(plain));
}

TEST(PortsSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    const char* const json = "{\"rtspPort\":8554,\"httpPort\":65535,\"httpsPort\":1}";
    PortsSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json, -1));
    ASSERT_TRUE(CheckModelRules(model));

    PortsBlock block;
    // The fill pattern makes untouched bytes visible: the reserved bytes must still be 0xCD after
    // the write, so the writer may set only the port fields.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    // EXPECT_EQ takes its arguments by reference, so the ports are compared through plain local
    // copies rather than through fields of the block.
    const uint16_t rtsp = block.rtspPort;
    const uint16_t http = block.httpPort;
    const uint16_t https = block.httpsPort;
    EXPECT_EQ(8554, rtsp);
    EXPECT_EQ(65535, http);
    EXPECT_EQ(1, https);
    EXPECT_EQ(0xCD, block.reserved[0]);
    EXPECT_EQ(0xCD, block.reserved[1]);

    PortsSettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
}

TEST(PortsSettingsModel, EveryPortMustBeInRange) {
    // The range is 1 to 65535. The values are held as unsigned int so that too large ones reach
    // the rule uncut: 70000 reduced to 16 bits would be 4464 and look like a valid port.
    const struct {
        unsigned int rtsp, http, https;
        bool valid;
    } cases[] = {
        {1, 65535, 443, true}, {554, 0, 443, false},    {554, 65536, 443, false},
        {0, 80, 443, false},   {554, 80, 70000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rtsp) + "/" + std::to_string(c.http) + "/" +
                     std::to_string(c.https));
        PortsSettingsModel model;
        model.rtspPort->value = c.rtsp;
        model.httpPort->value = c.http;
        model.httpsPort->value = c.https;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // Neither an accepted nor a refused port set writes a log line, so the result is the
        // caller's only sign of a refusal.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(PortsSettingsModel, ChangeLines) {
    PortsSettingsModel old;
    PortsSettingsModel now;
    now.rtspPort->value = 8554;
    now.httpPort->value = 8080;
    now.httpsPort->value = 8443;
    LogCapture capture;
    now.LogChanges(old);
    // The lines come in a fixed order, http, https, rtsp, which differs from the order of the
    // fields in the JSON.
    const std::vector<std::string> expected = {
        "[I] Ports, field: httpPort, old value:80, new value:8080",
        "[I] Ports, field: httpsPort, old value:443, new value:8443",
        "[I] Ports, field: rtspPort, old value:554, new value:8554",
    };
    EXPECT_EQ(expected, capture.Lines());
}

}  // namespace

namespace {

// Checks made one after another in one kept scratch (left with other bytes than a new record
// has) answer as checks in a new record each: refusals name the same field, and a refused check
// leaves nothing that decides the next one.
TEST(SettingsCheckInScratch, AnswersEachChangeAsANewRecordWould) {
    const struct {
        TopicId topic;
        const char* change;
    } cases[] = {
        {TOPIC_SETTINGS_PORTS_SET, R"({"httpsPort":8443})"},
        {TOPIC_SETTINGS_PORTS_SET, R"({"httpsPort":0})"},
        {TOPIC_SETTINGS_PORTS_SET, R"({"rtspPort":"554"})"},
        {TOPIC_SETTINGS_PORTS_SET, R"({"rtspPort":8554,"httpPort":8080,"httpsPort":8443})"},
        {TOPIC_SETTINGS_BLE_SET, R"({"enabled":true})"},
        {TOPIC_SETTINGS_PORTS_SET, "[1]"},
        {TOPIC_SETTINGS_PORTS_SET, R"({"httpPort":65536})"},
        {TOPIC_SETTINGS_PORTS_SET, R"({"httpPort":80})"},
    };
    auto scratch = std::make_unique<MainSettingsRecord>();
    // The cast to void pointer marks the raw overwrite of the record as intended.
    std::memset(static_cast<void*>(scratch.get()), 0xCD, sizeof(MainSettingsRecord));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Each call gets its own strings, so a name or reason left by one call cannot make the
        // other seem to agree.
        std::string field, reason, keptField, keptReason;
        // The call without a scratch gives the reference answer. The test doesn't state which
        // changes are accepted; it only requires both forms to agree.
        const bool taken = CheckSettingsSet(c.topic, c.change, field, reason);
        EXPECT_EQ(taken, CheckSettingsSet(c.topic, c.change, keptField, keptReason, *scratch));
        EXPECT_EQ(field, keptField);
        EXPECT_EQ(reason, keptReason);
    }
}

}  // namespace

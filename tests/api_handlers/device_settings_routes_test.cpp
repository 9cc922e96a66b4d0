// The settings routes that reach past the settings cache, through the router with the controller
// on a real broker: the card reader's SL3 switch against the device state, and the discrete
// output logic in its readable form against the output scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/DeviceIoClient.h"
#include "api/clients/EventManager.h"
#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_handlers/ControllerOnBroker.h"
#include "tests/support/ErrorBodies.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

// The section as the intercom keeps it, with disablesl3 true, so SL3 is off in the cache once this
// is delivered.
const char kNfc[] = R"({"periodReadingMs":1000,"disablesl3":true,"codeLength":7,)"
                    R"("reverseDataOrder":false,"findReverseCode":false,"useUidLength":false})";
// The same settings under the names a client uses. Its disable_sl3 is false, so against kNfc it
// asks to turn SL3 on. It leaves out use_card_uid_length and is still accepted once the device
// state allows it, so that key is optional.
const char kBlock[] = R"({"period_reading_ms":1000,"disable_sl3":false,"code_length":7,)"
                      R"("reverse_data_order":false,"find_direct_and_reverse_orders":true})";

// Requests go straight into the router, cached sections and events are handed to the controller's
// clients through Deliver, and Sent reads back what reached the broker.
class DeviceSettingsRoutesTest : public api_handlers_test::ControllerOnBroker {
protected:
    // The helpers assert inside themselves, which ends just the helper, so the NO_FATAL_FAILURE
    // wrappers are needed to stop SetUp as well. The user list goes in before any request, since
    // the routes ask for a known user.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartController({"settings/#"}, "api:pw\n"));
        const std::string users = R"([{"name":"api","role":40,"rights":0}])";
        controller_->Settings().OnMessage("users/list", users.c_str(),
                                          static_cast<int>(users.size()));
        ASSERT_NO_FATAL_FAILURE(StartEcho());
    }

    // Works for any client with the same OnMessage signature, here the settings, event and output
    // clients. The message bypasses the broker, so a test need not wait for it to travel.
    template <typename Client>
    void Deliver(Client& client, const std::string& topic, const std::string& payload) {
        client.OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }
    // The path is given without its "/v1" prefix, which is added here, unlike in the door tests
    // where callers write it out.
    HttpResponse Call(const std::string& method, const std::string& path, const std::string& body) {
        HttpRequest request;
        request.method = method;
        request.path = "/v1" + path;
        request.body = body;
        request.authorization = MakeBasicAuthToken("api", "pw");
        return router_->HandleRequest(request);
    }
    // With a count it waits until that many new messages have been recorded. With zero there is
    // nothing to wait for, so it pauses 300 ms to give an unwanted publication time to show up.
    std::vector<TestMessage> Sent(size_t atLeast = 0) {
        if (atLeast > 0) {
            EXPECT_TRUE(sent_->WaitFor(seen_ + atLeast, 60000));
        } else {
            std::this_thread::sleep_for(300ms);
        }
        std::vector<TestMessage> all = sent_->Messages();
        // Messages before seen_ were handed out by earlier calls. With seen_ at 1 and three
        // recorded, this returns the last two and moves seen_ to 3.
        std::vector<TestMessage> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    size_t seen_ = 0;
};

TEST_F(DeviceSettingsRoutesTest, Sl3UseNeedsItsKeysOnTheDevice) {
    // Puts SL3 off in the cache, which the 424 further down depends on: the change has to be a
    // switch from off to on.
    Deliver(controller_->Settings(), "settings/nfcreader/get", kNfc);
    // Each refusal names the key to mend, a partial block's first missing key included.
    const struct {
        std::string body;
        const char* key;
    } refused[] = {
        {R"({"period_reading_ms":499,"disable_sl3":true,"code_length":7,)"
         R"("reverse_data_order":false,"find_direct_and_reverse_orders":true})",
         "period_reading_ms"},
        {R"({"period_reading_ms":65001,"disable_sl3":true,"code_length":7,)"
         R"("reverse_data_order":false,"find_direct_and_reverse_orders":true})",
         "period_reading_ms"},
        {R"({"period_reading_ms":1000,"disable_sl3":true,"code_length":17,)"
         R"("reverse_data_order":false,"find_direct_and_reverse_orders":true})",
         "code_length"},
        {R"({"period_reading_ms":1000,"disable_sl3":true,"code_length":7,)"
         R"("reverse_data_order":false})",
         "find_direct_and_reverse_orders"},
        {R"({"use_card_uid_length":true})", "period_reading_ms"},
        {R"({"period_reading_ms":1000,"disable_sl3":true,"code_length":7,)"
         R"("reverse_data_order":false,"find_direct_and_reverse_orders":true,)"
         R"("use_card_uid_length":1})",
         "use_card_uid_length"},
    };
    // The complete bodies keep disable_sl3 true, so the missing SL3 keys play no part and the
    // named key alone decides. 499 and 65001 are refused as periods, 17 as a code length, and 1 is
    // refused where a boolean is expected.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        HttpResponse response = Call("PATCH", "/settings/nfc_reader", c.body);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(error_bodies::WrongKey(c.key), response.BodyText());
    }
    // Turning SL3 on while the device state lacks the keys' bit.
    HttpResponse missing = Call("PATCH", "/settings/nfc_reader", kBlock);
    // No device state has been delivered yet, so the bit for the keys counts as absent and a
    // well-formed block is still refused.
    EXPECT_EQ(424, missing.status);
    EXPECT_EQ(R"({"error":{"message":"SL3 settings not installed","code":49}})",
              missing.BodyText());
    // Covers the six malformed blocks and the 424 together: a refused change must not reach the
    // broker.
    EXPECT_TRUE(Sent().empty());

    // State 2 sets the bit that stands for installed keys, and the very same block now passes.
    Deliver(controller_->Events(), "events/device", R"({"event":0,"state":2})");
    ASSERT_EQ(204, Call("PATCH", "/settings/nfc_reader", kBlock).status);
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/nfcreader/set", sent[0].topic);
    // The client's disable_sl3 goes out under the intercom's own spelling, disablesl3.
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("disablesl3":false)")) << sent[0].payload;

    // Already on in the cache: nothing to install.
    Deliver(controller_->Events(), "events/device", R"({"event":0,"state":0})");
    // The first "true" in kNfc is the value of disablesl3, so replacing those four characters
    // turns SL3 on and leaves the other fields alone.
    std::string on = kNfc;
    on.replace(on.find("true"), 4, "false");
    Deliver(controller_->Settings(), "settings/nfcreader/get", on);
    // The device state is back to 0, without the key bit, yet the block passes because the cached
    // section already has SL3 on and the request switches nothing.
    EXPECT_EQ(204, Call("PATCH", "/settings/nfc_reader", kBlock).status);
}

TEST_F(DeviceSettingsRoutesTest, DiscreteOutputLogicInItsReadableForm) {
    // Asked before any output scripts have been delivered, so there is nothing to show and the
    // route answers 500.
    EXPECT_EQ(500, Call("GET", "/settings/discrete_output_logic", "").status);
    Deliver(controller_->DeviceIo(), "settings/deviceio/get",
            R"({"out0":"void unlock_command(){relay(1);wait(5000);relay(0);}","out1":"",)"
            R"("out2":"","beeper":"","display":""})");
    HttpResponse shown = Call("GET", "/settings/discrete_output_logic", "");
    EXPECT_EQ(200, shown.status);
    // relay(1) reads as relay_on() and relay(0) as relay_off(), while wait keeps its milliseconds.
    EXPECT_NE(std::string::npos, shown.BodyText().find("relay_on();wait(5000);relay_off();"))
        << shown.BodyText();

    HttpResponse garbage = Call("PATCH", "/settings/discrete_output_logic", "x");
    EXPECT_EQ(400, garbage.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong JSON format","code":26}})", garbage.BodyText());
    HttpResponse wrong = Call("PATCH", "/settings/discrete_output_logic",
                              R"({"relay1":{"unlock command":"explode();"}})");
    EXPECT_EQ(400, wrong.status);
    // Position 0 pins the start of the body; the detail after the comma is left open.
    EXPECT_EQ(0u, wrong.BodyText().find(R"({"error":{"message":"Wrong discrete output logic, )"))
        << wrong.BodyText();
    EXPECT_TRUE(Sent().empty());

    ASSERT_EQ(204, Call("PATCH", "/settings/discrete_output_logic",
                        R"({"relay1":{"unlock command":"relay_on();wait(1000);relay_off();"}})")
                       .status);
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/deviceio/set", sent[0].topic);
    // The reverse translation: "relay1" lands in out0, "unlock command" becomes the function
    // unlock_command, and relay_on() and relay_off() turn back into relay(1) and relay(0).
    EXPECT_NE(
        std::string::npos,
        sent[0].payload.find(R"("out0":"void unlock_command(){relay(1);wait(1000);relay(0);}")"))
        << sent[0].payload;
}

}  // namespace

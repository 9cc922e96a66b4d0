// The whole intercom program beside the board simulator on one broker: the sections it publishes,
// the messages it sends, and section changes a test makes through the broker.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace settings_test {

// Bytes as upper-case hex digits, the way the board simulator takes frame data.
inline std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

class BoardProgramTest : public ::testing::Test {
protected:
    // shmTag keeps this test's shared memory apart.
    explicit BoardProgramTest(const std::string& shmTag)
        : shm_(shmTag + std::to_string(getpid()) + "_") {}

    // The last payload on a topic of gets_.
    std::string Latest(const std::string& topic) const { return gets_->Latest(topic); }
    // Sets a section from its published text, changed by edit, and waits for the publication.
    template <typename Model, typename Edit>
    void ChangeSection(const std::string& name, Edit edit) {
        auto* model = new Model();
        ASSERT_TRUE(model->FromJsonString(Latest("settings/" + name + "/get").c_str(), -1));
        edit(*model);
        const size_t before = gets_->Messages().size();
        ASSERT_TRUE(broker_.Publish("settings/" + name + "/set", Envelope("admin", 1, model)));
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<TestMessage> all = gets_->Messages();
                for (size_t i = before; i < all.size(); ++i) {
                    if (all[i].topic == "settings/" + name + "/get")
                        return true;
                }
                return false;
            },
            60000))
            << program_.Output();
    }
    // The messages of out_ from index `from`, one "topic payload" a line.
    std::string Since(size_t from) const {
        std::string text;
        const std::vector<TestMessage> all = out_->Messages();
        for (size_t i = from; i < all.size(); ++i)
            text += all[i].topic + " " + all[i].payload + "\n";
        return text;
    }
    // Waits until the messages since `from` hold the text.
    bool WaitFor(size_t from, const std::string& text) {
        return WaitUntil([&] { return Since(from).find(text) != std::string::npos; }, 60000);
    }

    const std::string shm_;
    DeviceRoot root_;
    TestBroker broker_;
    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> gets_;
    std::unique_ptr<TestSubscriber> out_;
    IntercomProgram program_{root_, broker_, shm_};
};

}  // namespace settings_test

// The intercom program run whole on a device root whose storage folder can be filled, under the
// broker stand-in: the fixture of the tests of changes the program cannot store.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace storage_test {

class FullDiskProgram : public ::testing::Test {
protected:
    // Skips where no full disk can be made; else the broker, a subscriber to the topics and the
    // program, connected. Callers stop when IsSkipped() or HasFatalFailure().
    void StartProgram(std::vector<std::string> topics) {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ASSERT_TRUE(broker_.Start());
        topics.push_back(TestSubscriber::kSettleTopic);
        out_ = std::make_unique<TestSubscriber>(broker_.Port(), topics);
        ASSERT_TRUE(out_->Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
    }

    // Publishes and waits for the next message on the answer topic.
    bool Send(const std::string& topic, const std::string& payload, const std::string& answer,
              int withinMs = 60000) {
        const size_t before = out_->Payloads(answer).size();
        EXPECT_TRUE(broker_.Publish(topic, payload));
        return settings_test::WaitUntil([&] { return out_->Payloads(answer).size() > before; },
                                        withinMs);
    }
    std::string Answer(const std::string& request, const std::string& payload,
                       const std::string& answer) {
        EXPECT_TRUE(Send(request, payload, answer)) << request << program_.Log();
        return out_->Latest(answer);
    }
    // A file of the storage folder; empty when it is not there.
    std::string File(const std::string& name) const {
        return settings_test::ReadFile(fault_.RecordFolder() + "/" + name);
    }

    settings_test::DeviceRoot root_;
    // A whole program writes more than a few records before the disk is filled. (A storage folder
    // taken away would also take the records the program reads.)
    StorageFault fault_{StorageFaultKind::kDiskFull, root_.Root().Path(), "2m"};
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> out_;
    settings_test::IntercomProgram program_{root_, broker_};
};

}  // namespace storage_test

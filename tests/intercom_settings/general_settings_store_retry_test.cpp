// The general settings service when storage refuses the delayed store: the change is not given up
// and goes to storage when the program stops.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/settings/IncomingSettings.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace settings_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

class GeneralSettingsStoreRetryTest : public ::testing::TestWithParam<StorageFaultKind> {
protected:
    void SetUp() override { SetSystemLogEnabled(false); }

    DeviceRoot root_;
    LogCapture log_;
    StorageFault fault_{GetParam(), root_.Root().Path()};
    MqttConnection connection_;  // never started: no broker is needed here
    std::unique_ptr<GeneralSettingsService> service_;
};

TEST_P(GeneralSettingsStoreRetryTest, FailedStoreIsStoredWhenTheServiceEnds) {
    if (!fault_.Usable()) {
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    // The retry comes a second after the failure: the service ends well before that.
    service_ = std::make_unique<GeneralSettingsService>(connection_, 1000, 60000);
    ASSERT_TRUE(fault_.Break());
    const std::string set = Envelope("a", 1, [] {
        auto* model = new IncomingSettings(nullptr);
        model->ownNumber->SetValue("Door7");
        return model;
    }());
    ASSERT_EQ(service_->OnMessage("settings/incoming/set", set.c_str(), (int)set.size()), 1);
    ASSERT_TRUE(
        WaitUntil([&] { return log_.Contains("[E] SettingsStorage::Store failed"); }, 5000));

    fault_.Mend();
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    ASSERT_STRNE(stored.incoming_call.ownNumber, "Door7");
    service_.reset();
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.incoming_call.ownNumber, "Door7");
}

INSTANTIATE_TEST_SUITE_P(Faults, GeneralSettingsStoreRetryTest,
                         ::testing::Values(StorageFaultKind::kDiskFull,
                                           StorageFaultKind::kFolderTaken),
                         [](const ::testing::TestParamInfo<StorageFaultKind>& tested) {
                             return std::string(storage_test::FaultName(tested.param));
                         });

}  // namespace

// The general settings service when storage refuses the delayed store: the change taken before
// is not given up and goes to storage when the program stops, and a change arriving while the
// record cannot be stored is refused.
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

    static std::string OwnNumberSet(const char* number) {
        return Envelope("a", 1, [number] {
            auto* model = new IncomingSettings(nullptr);
            model->ownNumber->SetValue(number);
            return model;
        }());
    }
    int Set(const char* number) {
        const std::string set = OwnNumberSet(number);
        return service_->OnMessage("settings/incoming/set", set.c_str(), (int)set.size());
    }
    std::string OwnNumber() {
        std::lock_guard<std::recursive_mutex> guard(service_->Lock());
        return service_->Record().incoming_call.ownNumber;
    }
    // A change taken with room, and its delayed store failing.
    void TakeThenFail(const char* number) {
        service_ = std::make_unique<GeneralSettingsService>(connection_, 3000, 60000);
        ASSERT_EQ(1, Set(number));
        ASSERT_TRUE(fault_.Break());
        ASSERT_TRUE(
            WaitUntil([&] { return log_.Contains("[E] SettingsStorage::Store failed"); }, 60000));
    }
};

TEST_P(GeneralSettingsStoreRetryTest, FailedStoreIsStoredWhenTheServiceEnds) {
    if (!fault_.Usable()) {
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    // The retry comes a while after the failure: the service ends well before that.
    ASSERT_NO_FATAL_FAILURE(TakeThenFail("Door7"));

    fault_.Mend();
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    ASSERT_STRNE(stored.incoming_call.ownNumber, "Door7");
    service_.reset();
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.incoming_call.ownNumber, "Door7");
}

TEST_P(GeneralSettingsStoreRetryTest, AChangeTheRecordCannotKeepIsRefused) {
    if (!fault_.Usable()) {
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    ASSERT_NO_FATAL_FAILURE(TakeThenFail("Door7"));
    EXPECT_EQ(0, Set("Door8"));
    EXPECT_TRUE(log_.Contains(
        "[E] Settings set refused. Section:incoming, storage full, change not stored"));
    EXPECT_EQ("Door7", OwnNumber());
    // Changing nothing needs no storage.
    EXPECT_EQ(1, Set("Door7"));

    // With room again the failed write is made at once, and the change taken.
    fault_.Mend();
    EXPECT_EQ(1, Set("Door8"));
    EXPECT_EQ("Door8", OwnNumber());
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.incoming_call.ownNumber, "Door7");
    service_.reset();
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.incoming_call.ownNumber, "Door8");
}

INSTANTIATE_TEST_SUITE_P(Faults, GeneralSettingsStoreRetryTest,
                         ::testing::Values(StorageFaultKind::kDiskFull,
                                           StorageFaultKind::kFolderTaken),
                         [](const ::testing::TestParamInfo<StorageFaultKind>& tested) {
                             return std::string(storage_test::FaultName(tested.param));
                         });

}  // namespace

#include "storage/TimeSettingsStorage.h"

#include <cstring>

#include "common/runtime/OneShotTimer.h"
#include "json/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "storage/TimeSettingsMigrations.h"

namespace {
constexpr int kStorageKind = 0;
}

TimeSettingsStorage::TimeSettingsStorage(bool readOnly, uint32_t storeDelayMs)
    : readOnly_(readOnly),
      storeTimer_(
          std::make_unique<OneShotTimer>(storeDelayMs, &TimeSettingsStorage::OnStoreTimer, this)) {}

TimeSettingsStorage::~TimeSettingsStorage() {
    DropDelayedStore();
}

void TimeSettingsStorage::DropDelayedStore() {
    std::unique_ptr<OneShotTimer> timer;
    {
        std::lock_guard<std::mutex> guard(timerMutex_);
        timer = std::move(storeTimer_);
    }
    // Joined outside the lock: a store running on the timer thread may still want it.
    timer.reset();
    if (storePending_.exchange(false)) {
        TimeSettingsStorage::Store();
    }
}

bool TimeSettingsStorage::Store() {
    if (readOnly_) {
        return true;
    }
    // Taken before the snapshot, so that writes happen in the order of their snapshots.
    std::lock_guard<std::mutex> storeGuard(storeMutex_);
    TimeSettingsRecord snapshot;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        snapshot = record_;
    }
    return StoreToFileStorage(kTimeSettingsVersion, kTimeSettingsName, &snapshot, sizeof snapshot,
                              kStorageKind) != 0;
}

int TimeSettingsStorage::Load() {
    int result;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        memset(&record_, 0, sizeof record_);
        memset(&published_, 0, sizeof published_);
        result = LoadAndMigrate(kTimeSettingsName, kTimeSettingsVersion, TimeSettingsMigrations,
                                &record_, sizeof record_, !readOnly_);
    }
    if (result == kMigrationConverted) {
        Store();
    }
    return result;
}

void TimeSettingsStorage::LoadDefaults() {
    Log("[E] TimeSettingsStorage load defaults");
    ClearFileStorage(kTimeSettingsName, kStorageKind);
}

void TimeSettingsStorage::StoreWithDelay() {
    std::lock_guard<std::mutex> guard(timerMutex_);
    if (storeTimer_) {
        storePending_ = true;
        storeTimer_->Start();
    }
}

void TimeSettingsStorage::OnStoreTimer(void* store) {
    auto* self = static_cast<TimeSettingsStorage*>(store);
    self->storePending_ = false;
    self->Store();
}

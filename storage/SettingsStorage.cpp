#include "storage/SettingsStorage.h"

#include <cstring>
#include <vector>

#include "common/runtime/OneShotTimer.h"
#include "json/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"

namespace {
constexpr int kStorageKind = 0;
}

SettingsStorage::SettingsStorage(bool readOnly, uint32_t storeDelayMs, const MigrationTable& table)
    : readOnly_(readOnly),
      storeTimer_(
          std::make_unique<OneShotTimer>(storeDelayMs, &SettingsStorage::OnStoreTimer, this)),
      table_(table) {}

SettingsStorage::~SettingsStorage() {
    DropDelayedStore();
}

void SettingsStorage::DropDelayedStore() {
    std::unique_ptr<OneShotTimer> timer;
    {
        std::lock_guard<std::mutex> guard(timerMutex_);
        timer = std::move(storeTimer_);
    }
    // Joined outside the lock: a store running on the timer thread may still want it.
    timer.reset();
}

void SettingsStorage::StartStoreTimer() {
    std::lock_guard<std::mutex> guard(timerMutex_);
    if (storeTimer_) {
        storeTimer_->Start();
    }
}

void SettingsStorage::StopStoreTimer() {
    std::lock_guard<std::mutex> guard(timerMutex_);
    if (storeTimer_) {
        storeTimer_->Stop();
    }
}

int SettingsStorage::Store() {
    if (readOnly_) {
        return 1;
    }
    // The write runs outside the record lock, on a snapshot taken under it.
    std::unique_ptr<uint8_t[]> snapshot(new uint8_t[kRecordSize]);
    uint64_t sequence;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        memcpy(snapshot.get(), data_, kRecordSize);
        sequence = ++snapshots_;
    }
    std::lock_guard<std::mutex> guard(storeMutex_);
    if (heldBack_) {
        Log("[W] SettingsStorage::Store held back after downgrade");
        return 0;
    }
    if (sequence < written_) {
        return 1;  // a newer snapshot is already stored
    }
    if (StoreToFileStorage(kVersion, kRecordName, snapshot.get(), kRecordSize, kStorageKind) == 0) {
        Log("[E] SettingsStorage::Store failed");
        // The change is still not on storage (a full disk, say): tried again after the delay.
        storeFailed_ = true;
        storePending_ = true;
        StartStoreTimer();
        return 0;
    }
    written_ = sequence;
    storeFailed_ = false;
    return 1;
}

int SettingsStorage::Load() {
    int result;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        memset(data_, 0, sizeof data_);
        memset(published_, 0, sizeof published_);
        result = LoadAndMigrate(kRecordName, kVersion, table_, data_, kRecordSize, !readOnly_);
    }
    {
        std::lock_guard<std::mutex> guard(storeMutex_);
        heldBack_ = false;
    }
    if (result == kMigrationConverted) {
        return Store();
    }
    return result;
}

void SettingsStorage::StoreWithDelay() {
    storePending_ = true;
    StartStoreTimer();
}

void SettingsStorage::OnStoreTimer(void* store) {
    auto* self = static_cast<SettingsStorage*>(store);
    self->storePending_ = false;
    self->Store();
    Log("[I] SettingsStorage::Store with delay");
}

int SettingsStorage::Downgrade(uint32_t version) {
    uint32_t size = GetMigrationSize(version, table_);
    // Changes still waiting for the delayed store go into the stored record first, so that the
    // older layout carries them.
    if (!readOnly_ && storePending_.exchange(false)) {
        StopStoreTimer();
        Store();
    }
    std::vector<uint8_t> buffer(size);
    int result = LoadAndMigrate(kRecordName, version, table_, buffer.data(), size, !readOnly_);
    if (result == kMigrationConverted) {
        if (!readOnly_) {
            std::lock_guard<std::mutex> guard(storeMutex_);
            if (StoreToFileStorage(version, kRecordName, buffer.data(), size, kStorageKind) == 0) {
                Log("[E] SettingsStorage:: Downgrade store failed");
                Log("[I] SettingsStorage:: Downgrade fail");
                return 0;
            }
            heldBack_ = true;
            // What was still waiting is given up with the current layout: no retry from here.
            storeFailed_ = false;
            storePending_ = false;
        }
        StopStoreTimer();
        Log("[I] SettingsStorage:: Downgrade success");
        return 1;
    }
    if (result == kMigrationSameVersion) {
        Log("[I] SettingsStorage:: Downgrade skipped");
        return 0;
    }
    Log("[I] SettingsStorage:: Downgrade fail");
    return 0;
}

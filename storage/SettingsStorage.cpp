#include "storage/SettingsStorage.h"

#include <cstring>
#include <vector>

#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"

namespace {
constexpr int kStorageKind = 0;
}

SettingsStorage::SettingsStorage(bool readOnly, const MigrationTable& table, uint32_t storeDelayMs,
                                 TimerClock& clock)
    : readOnly_(readOnly),
      table_(table),
      delayed_("SettingsStorage", storeDelayMs, &SettingsStorage::OnStoreTimer, this, clock) {}

SettingsStorage::~SettingsStorage() {
    DropDelayedStore();
}

void SettingsStorage::DropDelayedStore() {
    if (delayed_.Drop()) {
        SettingsStorage::Store();
    }
}

int SettingsStorage::Store() {
    if (readOnly_) {
        return 1;
    }
    // The write runs outside the record lock, on a snapshot taken under it.
    std::unique_ptr<uint8_t[]> snapshot(new uint8_t[kRecordSize]);
    uint64_t sequence;
    delayed_.Begin();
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
        delayed_.Written(false);
        return 0;
    }
    written_ = sequence;
    delayed_.Written(true);
    return 1;
}

int SettingsStorage::Load() {
    int result;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        memset(data_, 0, sizeof data_);
        memset(published_, 0, sizeof published_);
        result = LoadAndMigrate(kRecordName, kVersion, table_, data_, kRecordSize, !readOnly_);
        // A copy a restore kept and did not remove (it was cut short, or the program stopped
        // before it ended) is no longer needed once the start has loaded the record. Later loads
        // leave it to the restore that kept it.
        if (!readOnly_ && !started_) {
            DropRestoringCopy(kRecordName);
        }
        started_ = true;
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

bool SettingsStorage::CanKeepChange() {
    if (readOnly_) {
        return true;
    }
    if (delayed_.Failed() && Store() == 0) {
        return false;
    }
    return FileStorageCanStore(kRecordSize);
}

void SettingsStorage::StoreWithDelay() {
    delayed_.Request();
}

bool SettingsStorage::FlushDelayedStore() {
    if (readOnly_ || !delayed_.Pending()) {
        return true;
    }
    delayed_.Stop();
    return Store() != 0;
}

void SettingsStorage::OnStoreTimer(void* store) {
    auto* self = static_cast<SettingsStorage*>(store);
    self->Store();
    Log("[I] SettingsStorage::Store with delay");
}

int SettingsStorage::Downgrade(uint32_t version) {
    uint32_t size = GetMigrationSize(version, table_);
    // Changes still waiting for the delayed store go into the stored record first, so that the
    // older layout carries them.
    if (!readOnly_ && delayed_.Pending()) {
        delayed_.Stop();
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
            delayed_.Forget();
        }
        delayed_.Stop();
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

/*
 * Keeps the time settings record in memory and writes it to its file, at once or after a delay.
 * Changes ask for a delayed store; the timer, a flush or the destructor then ends in Store, which
 * copies the record under its lock and writes the copy. Locks are taken in the order storeMutex_,
 * then lock_, so Store must not be called with lock_ held.
 */
#include "storage/TimeSettingsStorage.h"

#include <cstring>

#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "storage/TimeSettingsMigrations.h"

namespace {
constexpr int kStorageKind = 0;
}

TimeSettingsStorage::TimeSettingsStorage(bool readOnly, uint32_t storeDelayMs, TimerClock& clock)
    : readOnly_(readOnly),
      delayed_("TimeSettingsStorage", storeDelayMs, &TimeSettingsStorage::OnStoreTimer, this,
               clock) {}

TimeSettingsStorage::~TimeSettingsStorage() {
    DropDelayedStore();
}

void TimeSettingsStorage::DropDelayedStore() {
    if (delayed_.Drop()) {
        // The qualified name picks this class's Store even when a derived destructor makes the
        // call.
        TimeSettingsStorage::Store();
    }
}

bool TimeSettingsStorage::Store() {
    if (readOnly_) {
        return true;
    }
    // Taken before the snapshot, so that writes happen in the order of their snapshots.
    std::lock_guard<std::mutex> storeGuard(storeMutex_);
    // Ends the pending state before the copy is taken, so a change made during the write can ask
    // for another store.
    delayed_.Begin();
    TimeSettingsRecord snapshot;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Only the copy is made under lock_, so other threads can use the record while the file is
        // written.
        snapshot = record_;
    }
    bool stored = StoreToFileStorage(kTimeSettingsVersion, kTimeSettingsName, &snapshot,
                                     sizeof snapshot, kStorageKind) != 0;
    delayed_.Written(stored);
    return stored;
}

bool TimeSettingsStorage::CanKeepChange(uint32_t alsoWritten) {
    if (readOnly_) {
        return true;
    }
    if (delayed_.Failed() && !Store()) {
        return false;
    }
    return FileStorageCanStore(sizeof(TimeSettingsRecord), alsoWritten);
}

int TimeSettingsStorage::Load() {
    // The inner block releases lock_ before Store runs, which keeps the lock order.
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
    // Only the file is cleared; the record in memory stays as it is until the next Load.
    ClearFileStorage(kTimeSettingsName, kStorageKind);
}

void TimeSettingsStorage::StoreWithDelay() {
    delayed_.Request();
}

bool TimeSettingsStorage::FlushDelayedStore() {
    if (readOnly_ || !delayed_.Pending()) {
        return true;
    }
    delayed_.Stop();
    return Store();
}

void TimeSettingsStorage::OnStoreTimer(void* store) {
    static_cast<TimeSettingsStorage*>(store)->Store();
}

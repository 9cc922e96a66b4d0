/*
 * Holds the settings record in memory and moves it to and from file storage, at once or after a
 * delay. Load fills record_ through the migration table, StoreWithDelay asks for a later write,
 * and the timer callback ends in Store. lock_ guards the records, while storeMutex_ guards the
 * file write and heldBack_. After Downgrade has written an older layout, heldBack_ makes Store
 * return 0 until the next Load.
 */
#include "storage/NetworkSettingsStorage.h"

#include <cstring>
#include <vector>

#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "storage/NetworkSettingsMigrations.h"

namespace {
constexpr int kStorageKind = 0;
}

NetworkSettingsStorage::NetworkSettingsStorage(bool readOnly, uint32_t storeDelayMs,
                                               TimerClock& clock)
    : readOnly_(readOnly),
      delayed_("NetworkSettingsStorage", storeDelayMs, &NetworkSettingsStorage::OnStoreTimer, this,
               clock) {}

NetworkSettingsStorage::~NetworkSettingsStorage() {
    DropDelayedStore();
}

void NetworkSettingsStorage::DropDelayedStore() {
    if (delayed_.Drop()) {
        // The qualified name picks this class's own Store, as the destructor also comes through
        // here and an override in a derived class would no longer be usable.
        NetworkSettingsStorage::Store();
    }
}

int NetworkSettingsStorage::Store() {
    if (readOnly_) {
        // Read-only mode counts as success, so callers do not treat the skipped write as a
        // failure.
        return 1;
    }
    Log("[I] NetworkSettingsStorage::Store");
    delayed_.Begin();
    NetworkSettingsRecord snapshot;
    {
        // The record is copied under its lock and written after the release, so users of record_
        // do not wait for the file.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        snapshot = record_;
    }
    std::lock_guard<std::mutex> guard(storeMutex_);
    // Downgrade sets the flag under this same mutex, so a store either finishes before the older
    // layout is written or stops here.
    if (heldBack_) {
        return 0;
    }
    bool stored = StoreToFileStorage(kNetworkSettingsVersion, kNetworkSettingsName, &snapshot,
                                     sizeof snapshot, kStorageKind) != 0;
    delayed_.Written(stored);
    return stored ? 1 : 0;
}

bool NetworkSettingsStorage::CanKeepChange() {
    if (readOnly_) {
        return true;
    }
    // A store that failed earlier is tried again first; if it fails once more, the new change is
    // turned down.
    if (delayed_.Failed() && Store() == 0) {
        return false;
    }
    return FileStorageCanStore(sizeof(NetworkSettingsRecord));
}

int NetworkSettingsStorage::Load() {
    int result;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        memset(&record_, 0, sizeof record_);
        memset(&published_, 0, sizeof published_);
        result = LoadAndMigrate(kNetworkSettingsName, kNetworkSettingsVersion,
                                NetworkSettingsMigrations, &record_, sizeof record_, !readOnly_);
    }
    {
        std::lock_guard<std::mutex> guard(storeMutex_);
        heldBack_ = false;
    }
    // Writes the converted record back in the current layout. This must follow the clearing of
    // heldBack_, or Store would refuse.
    if (result == kMigrationConverted) {
        Store();
    }
    return result;
}

void NetworkSettingsStorage::MarkApplied() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    published_ = record_;
}

// Clears the stored file alone; record_ keeps its values until the next Load.
void NetworkSettingsStorage::LoadDefaults() {
    Log("[E] NetworkSettingsStorage load defaults");
    ClearFileStorage(kNetworkSettingsName, kStorageKind);
}

void NetworkSettingsStorage::StoreWithDelay() {
    delayed_.Request();
}

bool NetworkSettingsStorage::FlushDelayedStore() {
    if (readOnly_ || !delayed_.Pending()) {
        return true;
    }
    // The timer is stopped first because the write happens right here.
    delayed_.Stop();
    return Store() != 0;
}

void NetworkSettingsStorage::OnStoreTimer(void* store) {
    static_cast<NetworkSettingsStorage*>(store)->Store();
}

bool NetworkSettingsStorage::Downgrade(uint32_t version) {
    uint32_t size = GetMigrationSize(version, NetworkSettingsMigrations);
    // A change still waiting for the delayed store goes into the stored record first, so that
    // the older layout carries it.
    if (!readOnly_ && delayed_.Pending()) {
        delayed_.Stop();
        Store();
    }
    std::vector<uint8_t> buffer(size);
    // Converts from the stored file, not from record_, into a buffer of the older layout's size.
    int result = LoadAndMigrate(kNetworkSettingsName, version, NetworkSettingsMigrations,
                                buffer.data(), size);
    if (result == kMigrationSameVersion) {
        Log("[I] NetworkSettingsStorage:: Downgrade skipped");
        return false;
    }
    if (result != kMigrationConverted) {
        Log("[I] NetworkSettingsStorage:: Downgrade fail");
        return false;
    }
    // Read-only mode skips the write but still reports a successful conversion. If the write
    // fails, heldBack_ stays as it was, so a failed downgrade does not block later stores.
    if (!readOnly_) {
        std::lock_guard<std::mutex> guard(storeMutex_);
        if (StoreToFileStorage(version, kNetworkSettingsName, buffer.data(), size, kStorageKind) ==
            0) {
            Log("[I] NetworkSettingsStorage:: Downgrade fail");
            return false;
        }
        // Nothing may put the current layout over the older one before the next Load.
        heldBack_ = true;
        delayed_.Forget();
    }
    delayed_.Stop();
    Log("[I] NetworkSettingsStorage:: Downgrade success");
    return true;
}

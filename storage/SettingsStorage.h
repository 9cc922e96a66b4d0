// The store of the main settings record "ZorIntercomeV1.cfg": loads it in the current layout,
// writes it back after a burst of changes and rewrites it in an older layout before a downgrade.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "storage/DelayedStore.h"
#include "storage/MainSettingsRecord.h"
#include "storage/MigrationTable.h"

class SettingsStorage {
public:
    static constexpr const char* kRecordName = "ZorIntercomeV1.cfg";
    static constexpr uint32_t kVersion = 0x10250214;
    static constexpr uint32_t kRecordSize = 19120;
    static constexpr uint32_t kStoreDelayMs = 5000;

    // A read-only store never writes to storage. The table is that of the main record
    // (MainSettingsMigrations, beside the layouts' models); another one with the same current
    // layout only in tests. The store's delay is counted on clock.
    SettingsStorage(bool readOnly, const MigrationTable& table,
                    uint32_t storeDelayMs = kStoreDelayMs,
                    TimerClock& clock = TimerClock::Steady());
    virtual ~SettingsStorage();
    SettingsStorage(const SettingsStorage&) = delete;
    SettingsStorage& operator=(const SettingsStorage&) = delete;

    // Writes a snapshot of the record at once; 1 when stored (or read-only), 0 on failure or when
    // held back after a downgrade. A failed write stays pending: the delayed store is started
    // again and tries until a write succeeds, and once more when the store ends.
    virtual int Store();
    // Reads the record in the current layout (2 same, 1 converted or built, 0 failed); a record
    // that was converted or built is written back at once. A copy of the record a restore kept
    // aside stands in for one that cannot be used; the first load of a writer removes it.
    virtual int Load();

    // Starts the countdown of the delayed store unless one runs, so the record is written a delay
    // after the first change waiting for it; every settings change calls it.
    void StoreWithDelay();
    static void OnStoreTimer(void* store);
    // Writes at once a change still waiting for the delayed store (a backup copies the stored
    // file); true when no change taken is left unstored.
    bool FlushDelayedStore();

    // Rewrites the stored record in the layout of that version (1 done, 0 skipped or failed);
    // the record in memory stays as it is. Later stores are held back until the next Load, so
    // that nothing puts the current layout over the rewritten record.
    int Downgrade(uint32_t version);

    // The record and its last published copy are shared by the broker, timer and board threads:
    // read or write them only while holding this lock (Store and Load take it themselves).
    std::recursive_mutex& Lock() { return lock_; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    uint8_t* Published() { return published_; }
    const uint8_t* Published() const { return published_; }
    bool IsReadOnly() const { return readOnly_; }
    // True from a failed write of the record until a later write succeeds (a store held back
    // after a downgrade is no failure).
    bool StoreFailed() const { return delayed_.Failed(); }
    // True from a change or a failed write until a write of the record begins.
    bool StorePending() const { return delayed_.Pending(); }
    // Whether a change to the record can be kept: a write that failed is tried again now and must
    // succeed, and the storage must take the record's store now (FileStorageCanStore: writable,
    // with room and a file entry). A change it cannot keep is refused, never held in memory alone.
    // Called without the record lock.
    bool CanKeepChange();
    // The same bytes as the current layout's record (packed, so any address will do).
    MainSettingsRecord& Record() { return *reinterpret_cast<MainSettingsRecord*>(data_); }
    MainSettingsRecord& PublishedRecord() {
        return *reinterpret_cast<MainSettingsRecord*>(published_);
    }

protected:
    // Ends the delayed store (a store already running completes first); a change still waiting
    // for it is stored now. A derived class whose Store override uses its own members calls this
    // first in its destructor.
    void DropDelayedStore();

private:
    alignas(8) uint8_t data_[kRecordSize] = {};
    const bool readOnly_;
    alignas(8) uint8_t published_[kRecordSize] = {};

    const MigrationTable& table_;
    std::recursive_mutex lock_;
    bool started_ = false;  // the first load has run; guarded by lock_
    // Serialises writes; a snapshot older than the one already written is not written again.
    std::mutex storeMutex_;
    uint64_t snapshots_ = 0;
    uint64_t written_ = 0;
    bool heldBack_ = false;  // set by a downgrade, cleared by Load; guarded by storeMutex_
    DelayedStore delayed_;
};

static_assert(sizeof(MainSettingsRecord) == SettingsStorage::kRecordSize, "record size");

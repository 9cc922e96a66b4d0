// The store of the network settings record "NetworkSettings.cfg": loads it in the current layout,
// writes it back after a burst of changes and rewrites it in an older layout before a downgrade.
// It also keeps the last published copy of the record for the settings service.
#pragma once

#include <cstdint>
#include <mutex>

#include "storage/DelayedStore.h"
#include "storage/NetworkSettingsRecord.h"

class NetworkSettingsStorage {
public:
    static constexpr uint32_t kStoreDelayMs = 5000;

    // A read-only store never writes to storage.
    // The store's delay is counted on clock.
    explicit NetworkSettingsStorage(bool readOnly, uint32_t storeDelayMs = kStoreDelayMs,
                                    TimerClock& clock = TimerClock::Steady());
    virtual ~NetworkSettingsStorage();
    NetworkSettingsStorage(const NetworkSettingsStorage&) = delete;
    NetworkSettingsStorage& operator=(const NetworkSettingsStorage&) = delete;

    // Writes a snapshot of the record at once; 1 when stored (or read-only), 0 on failure or when
    // held back after a downgrade. A failed write stays pending: it is tried again after the
    // delay, and once more when the store ends.
    virtual int Store();
    // Reads the record in the current layout (2 same, 1 converted or built, 0 failed); a record
    // that was converted or built is written back at once.
    virtual int Load();
    // Removes the stored record, so that the next Load builds the defaults.
    virtual void LoadDefaults();

    // Starts the countdown of the delayed store unless one runs: the record is written a delay
    // after the first change waiting for it.
    void StoreWithDelay();
    // Writes at once a change still waiting for the delayed store (a backup copies the stored
    // file); true when no change taken is left unstored.
    bool FlushDelayedStore();
    // Rewrites the stored record in the layout of that version; the record in memory stays as it
    // is and later stores are held back until the next Load.
    bool Downgrade(uint32_t version);

    // The record and its published copy are shared by the broker and timer threads: read or
    // write them only while holding this lock.
    std::recursive_mutex& Lock() { return lock_; }
    NetworkSettingsRecord& Record() { return record_; }
    NetworkSettingsRecord& PublishedRecord() { return published_; }
    // The configuration program's name for the same second copy: the record last applied to the
    // system. Load zeroes it, so the first apply after a start always reconfigures.
    NetworkSettingsRecord& GetApplied() { return published_; }
    // Copies the current record into the applied copy.
    void MarkApplied();
    bool IsReadOnly() const { return readOnly_; }
    // True from a StoreWithDelay or a failed write until a write of the record begins.
    bool StorePending() const { return delayed_.Pending(); }
    // True from a failed write until one succeeds.
    bool StoreFailed() const { return delayed_.Failed(); }
    // Whether a change to the record can be kept: a write that failed is tried again now and must
    // succeed, and the storage must take the record's store now (FileStorageCanStore: writable,
    // with room and a file entry). Called without the record lock.
    bool CanKeepChange();

protected:
    // Ends the delayed store (one already running completes first); a change still waiting for
    // it is stored now. A derived class whose Store override uses its own members calls this
    // first in its destructor.
    void DropDelayedStore();

private:
    static void OnStoreTimer(void* store);

    NetworkSettingsRecord record_{};
    const bool readOnly_;
    NetworkSettingsRecord published_{};

    std::recursive_mutex lock_;
    std::mutex storeMutex_;  // serialises writes
    bool heldBack_ = false;  // set by a downgrade, cleared by Load; guarded by storeMutex_
    DelayedStore delayed_;
};

// The store of the time settings record "TimeSettings.cfg": loads it (building the first one from
// the hand-over of the older records), writes it back after a burst of changes, and keeps the
// last published copy for the settings service.
#pragma once

#include <cstdint>
#include <mutex>

#include "storage/DelayedStore.h"
#include "storage/TimeSettingsRecord.h"

class TimeSettingsStorage {
public:
    static constexpr uint32_t kStoreDelayMs = 5000;

    // A read-only store never writes to storage.
    // The store's delay is counted on clock.
    explicit TimeSettingsStorage(bool readOnly, uint32_t storeDelayMs = kStoreDelayMs,
                                 TimerClock& clock = TimerClock::Steady());
    virtual ~TimeSettingsStorage();
    TimeSettingsStorage(const TimeSettingsStorage&) = delete;
    TimeSettingsStorage& operator=(const TimeSettingsStorage&) = delete;

    // Writes the record at once (nothing when read-only); false when the write failed. A failed
    // write stays pending: it is tried again after the delay, and once more when the store ends.
    virtual bool Store();
    // Reads the record (2 same, 1 converted or built, 0 failed); a record that was converted or
    // built is written back at once.
    virtual int Load();
    // Removes the stored record, so that the next Load builds it again.
    virtual void LoadDefaults();

    // Starts the countdown of the delayed store unless one runs: the record is written a delay
    // after the first change waiting for it.
    void StoreWithDelay();
    // Writes at once a change still waiting for the delayed store (a backup copies the stored
    // file); true when no change taken is left unstored.
    bool FlushDelayedStore();
    // True from a StoreWithDelay or a failed write until a write of the record begins.
    bool StorePending() const { return delayed_.Pending(); }
    // True from a failed write until one succeeds.
    bool StoreFailed() const { return delayed_.Failed(); }
    // Whether a change to the record can be kept: a write that failed is tried again now and must
    // succeed, and the storage must take the record's store now (FileStorageCanStore), with a file
    // of alsoWritten bytes the change makes another program write. Called without the record lock
    // (a write takes it after its own).
    bool CanKeepChange(uint32_t alsoWritten = 0);

    // The record and its published copy are shared by the broker and timer threads: read or
    // write them only while holding this lock.
    std::recursive_mutex& Lock() { return lock_; }
    TimeSettingsRecord& Record() { return record_; }
    TimeSettingsRecord& PublishedRecord() { return published_; }
    bool IsReadOnly() const { return readOnly_; }

protected:
    // Ends the delayed store (one already running completes first); a change still waiting for
    // it is stored now. A derived class whose Store override uses its own members calls this
    // first in its destructor.
    void DropDelayedStore();

private:
    static void OnStoreTimer(void* store);

    TimeSettingsRecord record_{};
    const bool readOnly_;
    TimeSettingsRecord published_{};

    std::recursive_mutex lock_;
    std::mutex storeMutex_;  // serialises writes, each of the record as it is then
    DelayedStore delayed_;
};

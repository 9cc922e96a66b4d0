// The apartment ranges of "ApartmentsRangesV1.dat" (at most 1000), held in memory through a load
// window: the file is the reference and every operation reloads it first; the held ranges are a
// working copy. Also the search that gate-mode calls and unlocks run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "json/JsonArray.h"
#include "storage/ApartmentsRange.h"

struct ApartmentsRangeFinderJob;

class ApartmentsRangesList : public JsonArray {
public:
    static constexpr int kLimit = 1000;
    // The apartment argument of Find when any apartment of the house will do.
    static constexpr int kAnyApartment = -1;

    explicit ApartmentsRangesList(bool ownsItems = true);
    // Waits for the search threads started on this list.
    ~ApartmentsRangesList() override;

    // Copies the window and loads.
    void SetWindow(const PagingModel& paging);
    void SetWindow(int offset, int count);
    // Replaces the held ranges by the window of the file, converting layout 1 first. A file that
    // cannot be used whole is kept aside as "<name>.bad" and what was good in it is written back.
    void Load();
    // Writes the held ranges as the whole file, followed by the stored ranges that a load from the
    // first record left out (beyond the window or the limit); false when it was not written.
    bool Store();
    void LoadFromBinary(const uint8_t* data, uint32_t length);

    bool Add(JsonObject* item) override;
    // Deletes the first held range equal to the probe by the duplicate test.
    bool Remove(JsonObject* probe) override;
    bool Update(ApartmentsRange* oldRange, ApartmentsRange* newRange);
    void Clear();

    JsonObject* CreateItem() override { return new ApartmentsRange(); }
    // Keeps only the items inside the window; counts every item in total.
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    bool ValidateCount() override;

    // Reloads the whole list and copies the first range of that house (holding the apartment,
    // unless kAnyApartment) into out; false when there is none. Wide enough for every 32-bit
    // apartment number; one beyond 32 bits is in no range.
    bool Find(const char* house, int64_t apartment, ApartmentsRange* out);
    bool HasSingleHouse();

    // Record sink of the migration engine; the ranges beyond the limit are kept as converted
    // bytes, written after the held ones by the next store.
    static int Migrate(void* list, const void* record);

    PagingModel window;
    // Records walked in the file by the last load.
    int total = 0;
    // Searches and changes hold searchLock; loads and stores also hold loadLock, taken inside it.
    std::recursive_mutex searchLock;
    std::recursive_mutex loadLock;

private:
    friend struct ApartmentsRangeFinderJob;
    // The walk of LoadFromBinary; the bytes of the records before a damaged one (or one that runs
    // past the data), length when there is none.
    uint32_t Walk(const uint8_t* data, uint32_t length);
    // Converts a layout-1 body; false when the load ends here.
    bool Convert(uint32_t version, const uint8_t* data, uint32_t size);
    // Reads the stored body. With infoError (the re-read after a conversion) the record must be
    // there in the current layout; without, a record that is there but damaged goes aside.
    bool ReadStored(std::vector<uint8_t>* data, uint32_t* version, const char* infoError,
                    const char* readError);
    void FinderStarted();
    void FinderEnded();

    // The bytes of the stored records after the held ones, when the load began at the first.
    std::vector<uint8_t> unloaded_;
    std::mutex findersMutex_;
    std::condition_variable findersDone_;
    int finders_ = 0;
};

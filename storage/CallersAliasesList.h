// The apartment directory: the caller-alias records of "CallersAliasesV1.dat", held in memory
// through a load window, with the searches that calls and access control run. The file's checked
// body stays in memory with an index of its records while the file is unchanged: loads of a
// window and searches read it from there. Its code is split by part: the held records
// (CallersAliasesList.cpp), the file (CallersAliasesLoadStore.cpp), the open change
// (CallersAliasesEdit.cpp), additions (CallersAliasesAddition.cpp), searches
// (CallersAliasesSearch.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "json/JsonArray.h"
#include "storage/AliasFilter.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasIndex.h"
#include "storage/StoredRecordCache.h"

class CallersAliasesSettingsList;
struct FileStorageInfo;
struct MainSettingsRecord;

class CallersAliasesList : public JsonArray {
public:
    static constexpr int kLimit = 50000;
    static constexpr int kSearchWindow = 12500;
    // Journal lines stop after this many records of one addition.
    static constexpr int kJournalLimit = 5000;

    explicit CallersAliasesList(bool ownsItems = true);
    // Cancels the finder searches on this list and waits for their threads.
    ~CallersAliasesList() override;

    // Replaces the held records by the load window of the file, converting an older layout first.
    // The file is read and checked again only when it changed since this list last read or wrote
    // it.
    void Load();
    void LoadWindow(int offset, int count);
    // Drops the held records; the window holds none until the next load of one.
    void ReleaseHeld();
    // Writes the held records; false when the file was not written.
    bool Store();

    bool Add(JsonObject* item) override;
    // Moves the records of items into the list after validating, normalising and de-duplicating
    // them, and makes sure each kept record has its per-apartment settings (when a settings list
    // is given); false only without items.
    // journalAdded: the lines of the records kept are written now; without it the caller writes
    // them (LogAddedRecords) once they are stored.
    bool AddRange(JsonArray* items, CallersAliasesSettingsList* settings,
                  const MainSettingsRecord* mainSettings, int interface, const char* user,
                  bool journalAdded = true);
    // What the last AddRange or AppendRange left out of its records.
    struct AddTally {
        int overLimit = 0;
        int nonUnique = 0;
        int invalid = 0;
        int added = 0;
    };
    AddTally LastAddTally() const { return lastAdd_; }
    // The journal lines of the held records from first on (the first kJournalLimit of them).
    void LogAddedRecords(size_t first, int interface, const char* user);
    enum class AppendResult { kNotIndexed, kStored, kNotStored };
    // As AddRange followed by Store, from the checked body of the file (as an open change leaves
    // it, the change then written with the records) instead of the held records, which are
    // dropped. kNotIndexed (and nothing done) when the body does not answer for the file
    // as it is now; kNotStored when the file was not written: it and the body stay as they were,
    // and no record is journaled as added. beforeWrite (when given) runs once the records are
    // taken, before the file is written; false leaves the file as it is. grew: whether a record
    // was added.
    AppendResult AppendRange(JsonArray* items, CallersAliasesSettingsList* settings,
                             const MainSettingsRecord* mainSettings, int interface,
                             const char* user, bool* grew,
                             const std::function<bool()>& beforeWrite = nullptr);
    // Opens a change of single records on the checked body of the file instead of on decoded
    // records: until the next Store, Remove, RemoveByKey and Update drop or rewrite records of the
    // body, and Store writes it so changed, every other record's bytes as they are. The held
    // records are dropped. False (nothing opened) when the body does not answer for the file as
    // it is now; a load of a window closes the change unstored.
    bool BeginEdit();
    bool Editing() const { return editing_; }
    // Removes the first held record (the first record of an open change) that conflicts with the
    // probe.
    bool Remove(JsonObject* probe) override;
    void RemoveByKey(const char* key, int* count);
    void Clear();
    bool Update(CallerAlias* oldAlias, CallerAlias* newAlias);
    CallerAlias* Find(CallerAlias* probe);
    // Whether a record of the directory conflicts with the probe (the record as receiver, as Find
    // tests the held ones), met through the look-ups of the checked body; only where the body
    // does not answer for the file are the records decoded, and then held.
    bool Holds(CallerAlias* probe);
    int GetDataSize();
    static bool FileExists();

    bool FindAlias(CallerAlias* out, const char* number, bool* partial);
    bool FindUnlockCode(CallerAlias* out, const char* code, bool quiet);
    bool FindAccessKey(CallerAlias* out, const char* card, bool quiet, bool inverse);

    // New lists owned by the caller, with copies of every stored record that matches.
    CallersAliasesList* CreateFilteredListByAlias(const char* text);
    CallersAliasesList* CreateFilteredListByUnlockCode(const char* text);
    CallersAliasesList* CreateFilteredListByAccessKey(const char* text);

    // Drop the records a replace drops: from an open change when there is one, else from the
    // whole directory decoded.
    void ClearForAliasesReplace();
    void ClearForKeysReplace();
    void ClearForCodesReplace();

    void Downgrade(uint32_t version);

    // A cancel stays with the running search even when a window load clears the flag.
    void Cancel() {
        ++cancelRequests_;
        cancel_ = true;
    }
    bool IsCancelled() const { return cancel_ || closing_ || cancelRequests_ != searchEpoch_; }

    // Record sink of the migration engine.
    static int Migrate(void* list, const void* record);
    void LoadFromBinary(const uint8_t* data, uint32_t size);

    JsonObject* CreateItem() override { return new CallerAlias(); }
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    bool ValidateCount() override;

    int total = 0;
    std::recursive_mutex lock;
    PagingModel* window;  // owned

private:
    friend class CallerAliasFinder;
    using FilterBy = AliasFilter;
    CallersAliasesList* CreateFilteredList(FilterBy by, const char* text);
    // Runs match over the held records, then over the file window by window; the first match.
    // The first held record that matches, or null (also when the search is cancelled).
    CallerAlias* ScanHeld(const std::function<bool(CallerAlias*)>& matches);
    // Held records first, then the file window by window until a match or the end.
    CallerAlias* SearchFile(const std::function<bool(CallerAlias*)>& matches, int* iterations);
    void ClearForReplace(const std::function<bool(CallerAlias*)>& drop);
    void FinderStarted();
    void FinderEnded();
    // The steps of Load from the file. Each false: the load ends there, done or failed.
    // The file's body as its header gives it; a damaged record is kept aside.
    bool ReadFile(FileStorageInfo* info, std::vector<uint8_t>* data);
    // A body whose records run out before its end: the whole records before the damage, and the
    // file kept aside; in the current layout they go back on file and are loaded.
    bool KeepIntactRecords(FileStorageInfo* info, std::vector<uint8_t>* data);
    // The records of an older layout converted and written back, or the current one loaded.
    void ConvertFile(const FileStorageInfo& info, std::vector<uint8_t>* data);
    // The load window from the file just written by a conversion.
    void LoadConverted(std::vector<uint8_t>* data);
    // Whether the body and index answer for the file as it is now; a plain current-layout file
    // is taken in without touching the held records, anything else is left to Load.
    bool Indexed();
    // Whether the body and its record starts answer for the file as it is now (read and checked
    // again when a current-layout file changed); the look-up tables are left alone.
    bool BodyCurrent();
    // Keeps the body (the file's, as read or just written) and indexes it; false when it cannot.
    bool RememberBody(uint32_t version, const uint8_t* data, uint32_t size);
    void ForgetBody();
    // The load window from the kept body.
    void LoadIndexedWindow();
    // How many windows the window-by-window scan of the file took to reach that record (or the
    // end of the file): the figure of the search log lines.
    int ScanIterations(int record) const;

    // The file's records (sorted, each once) a conflict test with the alias can meet.
    std::vector<int> ConflictCandidates(const CallerAlias& alias) const;
    // The first record of the open change, not dropped and not except, that conflicts with the
    // probe (the record as receiver of the conflict test, as Find), or kNone.
    int FirstConflicting(CallerAlias* probe, int except);
    void EndEdit();
    // Whether a record of the checked body conflicts with the alias (the alias as receiver of the
    // conflict test, as an addition tests it).
    bool ConflictsWithBody(CallerAlias* alias);
    // The body of the open change as Store writes it.
    std::vector<uint8_t> EditedBody() const;

    StoredRecordCache stored_;
    CallerAliasIndex index_;
    // The open change: whether one is open, the records it drops, and the one it rewrites (kNone
    // for none) with its new bytes.
    bool editing_ = false;
    AddTally lastAdd_;
    std::vector<bool> dropped_;
    int rewritten_ = CallerAliasIndex::kNone;
    std::vector<uint8_t> rewrite_;

    std::atomic<bool> cancel_{false};
    std::atomic<bool> closing_{false};
    std::atomic<unsigned> cancelRequests_{0};
    std::atomic<unsigned> searchEpoch_{0};
    void BeginSearch() {
        cancel_ = false;
        searchEpoch_ = cancelRequests_.load();
    }
    std::mutex findersMutex_;
    std::condition_variable findersDone_;
    int finders_ = 0;
};

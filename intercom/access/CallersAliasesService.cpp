/*
 * Serves broker requests on the directory of caller aliases and on the apartment settings kept
 * beside it, two lists with a file each. OnMessage parses a request, calls the method for it and,
 * for a change, publishes a verdict. A directory change loads what it needs, edits both lists in
 * memory, stores them, and then either announces the change or puts the held state back through
 * Refuse. Where both lists are used, the alias lock is taken before the settings lock and the
 * general settings lock comes last; another order could deadlock two threads.
 */
#include "intercom/access/CallersAliasesService.h"

#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <vector>

#include "common/payloads/AliasFilterModel.h"
#include "common/payloads/PagingModel.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/ListChangedModel.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAliasJournal.h"
#include "storage/CallerAliasLayouts.h"

namespace {

constexpr int kFullWindow = CallersAliasesList::kLimit;
constexpr int kSettingsWindow = CallersAliasesSettingsList::kLimit;
constexpr int kUserSize = 32;

// Two overloads, because requests arrive both as JSON objects and as bare JSON arrays. Null or
// empty payloads are turned away before the parser sees them.
bool Parse(JsonObject& model, const char* payload, int length) {
    return payload != nullptr && length > 0 && model.FromJsonString(payload, length);
}

bool Parse(JsonArray& model, const char* payload, int length) {
    return payload != nullptr && length > 0 && model.FromJsonString(payload, length);
}

// Carries the connection and topic through the untyped context pointer of the JSON writer's
// callback.
struct AnswerTarget {
    MqttConnection* connection;
    const char* topic;
};

// Publishes one piece of a long answer as a message of its own, so a large list need not be built
// as a single text first.
void PublishChunk(void* context, const char* text, int length) {
    auto* target = static_cast<AnswerTarget*>(context);
    target->connection->PublishRaw(target->topic, 0, text, length, 1);
}

// Fills a verdict when one is asked for.
void Tell(DirectoryVerdictModel* verdict, DirectoryVerdict said, int changed, int leftOut = 0) {
    // Callers inside the program may pass no verdict, so the change methods can report an outcome
    // without testing for null themselves.
    if (verdict != nullptr) {
        verdict->Set(said);
        verdict->changed->value = changed;
        verdict->leftOut->value = leftOut;
    }
}

}  // namespace

AliasUpdateModel::AliasUpdateModel() {
    InsertValue("old", &oldAlias, false);
    InsertValue("new", &newAlias, false);
}

// The total starts at 0, which DeleteAllAliases accepts only for an empty directory.
AliasTotalModel::AliasTotalModel() {
    total = InsertValue("total", 0, false);
}

AliasSettingsRequestModel::AliasSettingsRequestModel() {
    InsertValue("aliasSettings", &aliasSettings, false);
}

CallersAliasesService::CallersAliasesService(MqttConnection& connection,
                                             GeneralSettingsService& generalSettings)
    : connection_(connection), generalSettings_(generalSettings) {
    for (TopicId id :
         {TOPIC_ALIASES_LIST_RETRIEVE, TOPIC_ALIASES_FILTER_ALIAS, TOPIC_ALIASES_FILTER_ACCESSKEY,
          TOPIC_ALIASES_FILTER_UNLOCKCODE, TOPIC_ALIASES_ADD, TOPIC_ALIASES_UPDATE,
          TOPIC_ALIASES_DELETE, TOPIC_ALIASES_DELETE_ALL, TOPIC_ALIASES_DELETE_FROM_API,
          TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE, TOPIC_ALIASES_SETTINGS_RETRIEVE,
          TOPIC_ALIASES_SETTINGS_UPDATE, TOPIC_ALIASES_SETTINGS_UPDATE_ALL,
          TOPIC_ALIASES_SETTINGS_LIST_UPDATE}) {
        topics_.insert(Topic(id));
    }
    // Read before the lists are created, since the settings list takes the main settings in its
    // constructor and the same copy serves the records built below.
    MainSettingsRecord main = MainSettings();
    aliases_ = new CallersAliasesList(true);
    settings_ = new CallersAliasesSettingsList(&main);
    if (CallersAliasesList::FileExists()) {
        // Read and checked once; the records are decoded only where the settings are built.
        const bool settingsMissing = !settings_->SettingsFileExists();
        // A window of 0 records reads the file without holding any of them. The full window is
        // needed only when settings have to be built from every alias.
        aliases_->LoadWindow(0, settingsMissing ? kFullWindow : 0);
        if (settingsMissing) {
            // Loaded before the loop, so that EnsureSettings adds to a list in its loaded state
            // and the single Store after it writes the whole result.
            settings_->LoadWindow(0, kSettingsWindow);
            for (JsonObject* item : aliases_->items) {
                settings_->EnsureSettings(static_cast<CallerAlias*>(item), &main);
            }
            settings_->Store();
        }
        ShrinkWindow();
    }
    // Registered last: no request reaches the lists before they are loaded.
    connection_.AddHandler(this);
}

CallersAliasesService::~CallersAliasesService() {
    // Deregistered before the lists are deleted, so no request can reach freed memory.
    connection_.RemoveHandler(this);
    delete aliases_;
    delete settings_;
}

// Called at the end of a change, when the alias lock is already held, and from the constructor,
// when it is not. The mutex is recursive, so taking it here works in both cases. Pointers to
// records held by the list must not be used afterwards.
void CallersAliasesService::ShrinkWindow() {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    // The directory stays in memory as its checked file and index: a page or a look-up decodes
    // only the records it returns.
    aliases_->ReleaseHeld();
#ifdef __GLIBC__
    // What a change freed (decoded records, the bodies and look-up tables it replaced, a batch's
    // conflict index) goes back to the system, not to the heap's free lists, where it would stay
    // for good; changes are few beside the look-ups.
    malloc_trim(0);
#endif
}

// The caller holds the alias lock. Later steps must work in both states, an open edit or a fully
// decoded list; ReplaceAliases asks Editing() to tell them apart.
void CallersAliasesService::OpenAliasesForChange() {
    // A change of single records is made on the checked body of the file; the records are
    // decoded only where the body does not answer for the file.
    if (!aliases_->BeginEdit()) {
        aliases_->LoadWindow(0, kFullWindow);
    }
}

// Returns a copy, so the general settings lock is held only while copying and callers work on a
// consistent record without blocking other users of the settings.
MainSettingsRecord CallersAliasesService::MainSettings() {
    std::lock_guard<std::recursive_mutex> guard(generalSettings_.Lock());
    return generalSettings_.Record();
}

void CallersAliasesService::PublishChanged(const char* origin) {
    PublishListChanged(connection_, Topic(TOPIC_ALIASES_LIST_CHANGED), origin);
}

void CallersAliasesService::PublishVerdict(DirectoryVerdictModel& verdict) {
    std::vector<char> text;
    verdict.ToJsonText(text);
    connection_.Publish(Topic(TOPIC_ALIASES_CHANGE_VERDICT), text.data(), 0);
}

// The target lives on this stack frame, so it is valid only while ToJsonString runs and calls
// back. The answer may refer to a list's own records, which is why callers keep that list's lock
// until this returns.
void CallersAliasesService::PublishAnswer(const char* topic, JsonObject& answer) {
    AnswerTarget target{&connection_, topic};
    answer.ToJsonString(&target, PublishChunk);
}

// Returns 1 for a topic of the service, whatever became of the request, and 0 for others. A
// retrieval or filter request that does not parse gets no answer, while a change that does not
// parse gets both a change announcement and a verdict.
int CallersAliasesService::OnMessage(const char* topic, const char* payload, int length) {
    auto is = [topic](TopicId id) { return strcmp(topic, Topic(id)) == 0; };
    if (is(TOPIC_ALIASES_LIST_RETRIEVE) || is(TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE)) {
        PagingModel paging;
        if (Parse(paging, payload, length)) {
            if (is(TOPIC_ALIASES_LIST_RETRIEVE)) {
                PublishAliasesList(paging.offset->value, paging.count->value);
            } else {
                PublishAliasSettingsList(paging.offset->value, paging.count->value);
            }
        }
        return 1;
    }
    if (is(TOPIC_ALIASES_SETTINGS_RETRIEVE)) {
        CallerAlias alias;
        if (Parse(alias, payload, length)) {
            PublishAliasSettings(alias);
        }
        return 1;
    }
    if (is(TOPIC_ALIASES_FILTER_ALIAS) || is(TOPIC_ALIASES_FILTER_ACCESSKEY) ||
        is(TOPIC_ALIASES_FILTER_UNLOCKCODE)) {
        AliasFilterModel filter;
        if (Parse(filter, payload, length)) {
            const char* value = filter.filterValue->value;
            if (is(TOPIC_ALIASES_FILTER_ALIAS)) {
                PublishFilteredByAlias(value);
            } else if (is(TOPIC_ALIASES_FILTER_ACCESSKEY)) {
                PublishFilteredByAccessKey(value);
            } else {
                PublishFilteredByUnlockCode(value);
            }
        }
        return 1;
    }
    // Zeroed here because GetOrigin runs only after a successful parse; until then the user is an
    // empty string and the interface 0.
    char user[kUserSize] = {};
    int interface = 0;
    // Every change is answered under its tag; one that does not parse changes nothing.
    DirectoryVerdictModel verdict;
    // Preset for a payload that does not parse: taken, 0 changed, 1 left out. Each change method
    // overwrites it with its own result.
    Tell(&verdict, DirectoryVerdict::kTaken, 0, 1);
    if (is(TOPIC_ALIASES_ADD) || is(TOPIC_ALIASES_DELETE) || is(TOPIC_ALIASES_DELETE_FROM_API)) {
        // On the heap because the request deletes it. The request lives to the end of this block,
        // so records that the change methods only borrow from the list stay valid until they have
        // been journaled.
        auto* list = new CallersAliasesList(true);
        SettingsListChangeModel request(list);  // deletes the list and what it still holds
        bool parsed = Parse(request, payload, length);
        if (parsed) {
            request.GetOrigin(&interface, user, sizeof user);
        }
        if (is(TOPIC_ALIASES_ADD)) {
            if (parsed) {
                AddAliases(list, interface, user, nullptr, &verdict);
            } else {
                PublishChanged("AddAliases");
            }
        } else if (is(TOPIC_ALIASES_DELETE)) {
            if (parsed) {
                DeleteAliases(list, interface, user, &verdict);
            } else {
                PublishChanged("DeleteAliases");
            }
        } else if (!parsed) {
            // On the delete-from-API topic the content decides how much goes: a parsed request
            // with an empty list clears the whole directory without a total to compare, while one
            // with records deletes by their keys. The parse test must come first, or a malformed
            // payload would look like an empty list and delete everything.
            PublishChanged("DeleteAliasesByKey");
        } else if (list->items.empty()) {
            DeleteAllAliasesUnchecked(interface, user, &verdict);
        } else {
            DeleteAliasesByKey(list, interface, user, &verdict);
        }
        PublishVerdict(verdict);
        return 1;
    }
    if (is(TOPIC_ALIASES_DELETE_ALL)) {
        // The pointer is kept beside the request so that the total can be read from the model once
        // the request around it has been parsed.
        auto* totalModel = new AliasTotalModel();
        SettingsChangeModel request(totalModel);
        if (Parse(request, payload, length)) {
            request.GetOrigin(&interface, user, sizeof user);
            DeleteAllAliases(totalModel->total->value, interface, user, &verdict);
        } else {
            PublishChanged("DeleteAllAliases");
        }
        PublishVerdict(verdict);
        return 1;
    }
    if (is(TOPIC_ALIASES_UPDATE)) {
        auto* update = new AliasUpdateModel();
        SettingsChangeModel request(update);
        if (Parse(request, payload, length)) {
            request.GetOrigin(&interface, user, sizeof user);
            UpdateAlias(&update->oldAlias, &update->newAlias, interface, user, &verdict);
        } else {
            PublishChanged("UpdateAlias");
        }
        PublishVerdict(verdict);
        return 1;
    }
    if (is(TOPIC_ALIASES_SETTINGS_UPDATE)) {
        // Settings requests carry no interface or user, so the methods behind them take neither
        // and write nothing to the alias journal.
        AliasSettingsRequestModel request;
        if (Parse(request, payload, length)) {
            UpdateAliasSettings(&request.aliasSettings, &verdict);
        } else {
            PublishChanged("UpdateAliasSettings");
        }
        PublishVerdict(verdict);
        return 1;
    }
    if (is(TOPIC_ALIASES_SETTINGS_LIST_UPDATE)) {
        // This payload is a bare array of settings records, so it takes the JsonArray overload of
        // Parse.
        CallersAliasesSettingsList records;
        if (Parse(records, payload, length)) {
            UpdateAliasListSettings(&records, &verdict);
        } else {
            PublishChanged("UpdateAliasListSettings");
        }
        PublishVerdict(verdict);
        return 1;
    }
    if (is(TOPIC_ALIASES_SETTINGS_UPDATE_ALL)) {
        AliasSettingsUpdateMaskModel mask;
        if (Parse(mask, payload, length)) {
            UpdateAllAliasesSettings(mask, &verdict);
        } else {
            PublishChanged("UpdateAliasSettingsAll");
        }
        PublishVerdict(verdict);
        return 1;
    }
    return 0;
}

// The lock spans loading and publishing, because the answer is written from the window the list
// holds and another thread could otherwise move that window in between.
void CallersAliasesService::PublishAliasesList(int offset, int count) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    aliases_->LoadWindow(offset, count);
    PagedListModel answer(offset, count, aliases_->total, aliases_);
    PublishAnswer(Topic(TOPIC_ALIASES_LIST), answer);
}

void CallersAliasesService::PublishAliasSettingsList(int offset, int count) {
    std::lock_guard<std::recursive_mutex> guard(settings_->mutex);
    settings_->LoadWindow(offset, count);
    PagedListModel answer(offset, count, settings_->total, settings_);
    PublishAnswer(Topic(TOPIC_ALIASES_SETTINGS_LIST), answer);
}

// Answers with the apartment's own record or, when there is none, with defaults made from the main
// settings, so a parsed request always gets an answer. The record found belongs to the settings
// list, so the lock is kept until it has been published.
void CallersAliasesService::PublishAliasSettings(const CallerAlias& alias) {
    std::lock_guard<std::recursive_mutex> guard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    char key[kCallerAliasSettingsKeyBound + 1] = {};
    // The buffer is zeroed and one byte shorter is copied, so the key stays terminated even when
    // it fills the buffer.
    strncpy(key, alias.Key(), sizeof key - 1);
    // A key cut on arrival would name another apartment: it has no settings of its own.
    CallerAliasSettings* found = alias.HasCutText() ? nullptr : settings_->FindByKey(key);
    if (found != nullptr) {
        PublishAnswer(Topic(TOPIC_ALIASES_SETTINGS), *found);
        return;
    }
    MainSettingsRecord main = MainSettings();
    CallerAliasSettings defaults("", &main);
    PublishAnswer(Topic(TOPIC_ALIASES_SETTINGS), defaults);
}

// Takes ownership of the found list, which may be null, and frees it after publishing. The caller
// holds the alias lock, since the total is read here. For 3 matches among 500 aliases the answer
// says offset 0, count 3 and total 500; for null it says count 0 with an empty list.
void CallersAliasesService::PublishFiltered(CallersAliasesList* found) {
    std::unique_ptr<CallersAliasesList> owned(found);
    int count = found != nullptr ? static_cast<int>(found->items.size()) : 0;
    CallersAliasesList empty(true);
    PagedListModel answer(0, count, aliases_->total, found != nullptr ? found : &empty);
    PublishAnswer(Topic(TOPIC_ALIASES_LIST_FILTERED), answer);
}

void CallersAliasesService::PublishFilteredByAlias(const char* filter) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    PublishFiltered(aliases_->CreateFilteredListByAlias(filter));
}

void CallersAliasesService::PublishFilteredByAccessKey(const char* filter) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    PublishFiltered(aliases_->CreateFilteredListByAccessKey(filter));
}

void CallersAliasesService::PublishFilteredByUnlockCode(const char* filter) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    PublishFiltered(aliases_->CreateFilteredListByUnlockCode(filter));
}

// Writes the settings first and the aliases second. If the settings fail, the alias file is
// untouched; if the aliases fail, the settings file is put back from the copy, so the two files
// keep describing the same directory. The copy has to be taken before the first store. The caller
// holds both locks and, on false, calls Refuse to bring memory back in line.
bool CallersAliasesService::StoreBoth() {
    const CallersAliasesSettingsList::FileCopy before = settings_->CopyFile();
    if (!settings_->Store()) {
        return false;
    }
    if (aliases_->Store()) {
        return true;
    }
    settings_->PutBack(before);
    return false;
}

// The caller holds both locks. The settings are read again and the held alias records are
// released, so the edit that could not be stored does not show up in a later answer or get written
// by a later change.
void CallersAliasesService::Refuse(const char* origin) {
    Log("[E] CallersAliasesService::%s. change not stored", origin);
    // The held records go back to what the files hold.
    settings_->LoadWindow(0, kSettingsWindow);
    ShrinkWindow();
}

// Returns true only when the directory grew. False can therefore mean a failed store or a batch
// that was stored without adding a record; a caller that needs the difference passes refused.
bool CallersAliasesService::AddAliases(CallersAliasesList* list, int interface, const char* user,
                                       bool* refused, DirectoryVerdictModel* verdict) {
    if (refused != nullptr) {
        *refused = false;
    }
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    std::lock_guard<std::recursive_mutex> settingsGuard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    MainSettingsRecord main = MainSettings();
    // Taken before anything is written, so the settings file can be restored if the alias file
    // fails after it.
    const CallersAliasesSettingsList::FileCopy settingsBefore = settings_->CopyFile();
    bool settingsStored = false;
    // Handed to AppendRange to run at its own point of the change. It also records whether the
    // settings reached their file, which decides below whether there is anything to put back.
    auto storeSettings = [&] { return settingsStored = settings_->Store(); };
    bool grew = false;
    // An import comes as batch after batch: each is added to the checked file as it is, without
    // decoding the whole directory.
    auto result =
        aliases_->AppendRange(list, settings_, &main, interface, user, &grew, storeSettings);
    bool stored = result == CallersAliasesList::AppendResult::kStored;
    // The fallback when the file cannot be extended as it is: the whole directory is decoded, the
    // batch is added in memory and both files are stored. Any result other than kStored and
    // kNotIndexed is treated as a failed store.
    if (result == CallersAliasesList::AppendResult::kNotIndexed) {
        aliases_->LoadWindow(0, kFullWindow);
        size_t before = aliases_->items.size();
        aliases_->AddRange(list, settings_, &main, interface, user, false);
        stored = storeSettings() && aliases_->Store();
        // New records go to the end, so the old size marks the first of them. With 100 records
        // before and 103 after, grew is true and logging starts at index 100.
        grew = stored && aliases_->items.size() > before;
        if (stored) {
            aliases_->LogAddedRecords(before, interface, user);
        }
    }
    if (!stored) {
        // Only a settings file that was really written needs restoring; after a failed settings
        // store it is left alone.
        if (settingsStored) {
            settings_->PutBack(settingsBefore);
        }
        Refuse("AddAliases");
        if (refused != nullptr) {
            *refused = true;
        }
        Tell(verdict, DirectoryVerdict::kNotStored, 0);
        return false;
    }
    // Tested here as well as in Tell, because two more fields are set directly. Of 5 records with
    // 3 added and 2 over the limit, the verdict is kFull with changed 3 and overLimit 2.
    if (verdict != nullptr) {
        const CallersAliasesList::AddTally tally = aliases_->LastAddTally();
        Tell(verdict, tally.overLimit > 0 ? DirectoryVerdict::kFull : DirectoryVerdict::kTaken,
             tally.added, tally.invalid);
        verdict->overLimit->value = tally.overLimit;
        verdict->nonUnique->value = tally.nonUnique;
    }
    ShrinkWindow();
    PublishChanged("AddAliases");
    return grew;
}

// Swaps one kind of record for a new list in a single change. The refused pointer is written
// without a test and must not be null. As in AddAliases, true means that records were added, so a
// stored replacement that added none returns false with refused unset.
bool CallersAliasesService::ReplaceAliases(Replaced kind, CallersAliasesList* list, int interface,
                                           const char* user, bool* refused) {
    *refused = false;
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    std::lock_guard<std::recursive_mutex> settingsGuard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    OpenAliasesForChange();
    // The drop is not stored on its own: a store of it followed by a failed one of the new
    // records would leave the directory without either.
    switch (kind) {
        // Only this kind clears the apartment settings too; replacing keys or codes leaves them to
        // the records that remain.
        case Replaced::kAliases:
            aliases_->ClearForAliasesReplace();
            settings_->Clear();
            break;
        case Replaced::kKeys:
            aliases_->ClearForKeysReplace();
            break;
        case Replaced::kCodes:
            aliases_->ClearForCodesReplace();
            break;
    }
    MainSettingsRecord main = MainSettings();
    bool stored = false;
    bool grew = false;
    // An open edit with a list to add is appended and stored in one go. A null list, or a
    // directory that had to be decoded, takes the other branch, where the drop and the new records
    // are written by StoreBoth.
    if (aliases_->Editing() && list != nullptr) {
        // The new records go after the records kept, in the one store of the change.
        const CallersAliasesSettingsList::FileCopy settingsBefore = settings_->CopyFile();
        bool settingsStored = false;
        auto storeSettings = [&] { return settingsStored = settings_->Store(); };
        stored = aliases_->AppendRange(list, settings_, &main, interface, user, &grew,
                                       storeSettings) == CallersAliasesList::AppendResult::kStored;
        if (!stored && settingsStored) {
            settings_->PutBack(settingsBefore);
        }
    } else {
        // Measured after the drop, so growth is counted against the records kept. If 100 records
        // shrink to 40 and 10 are added, before is 40 and grew is true.
        const size_t before = aliases_->items.size();
        aliases_->AddRange(list, settings_, &main, interface, user, false);
        stored = StoreBoth();
        grew = stored && aliases_->items.size() > before;
        if (stored) {
            aliases_->LogAddedRecords(before, interface, user);
        }
    }
    if (!stored) {
        Refuse("ReplaceAliases");
        *refused = true;
        return false;
    }
    ShrinkWindow();
    // A replacement is announced under the same name as an addition; only the error line of a
    // refused one says ReplaceAliases.
    PublishChanged("AddAliases");
    return grew;
}

// Removes records by full match. The list stays the caller's, and the journal below only borrows
// its records.
bool CallersAliasesService::DeleteAliases(CallersAliasesList* list, int interface, const char* user,
                                          DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    OpenAliasesForChange();
    std::lock_guard<std::recursive_mutex> settingsGuard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    int count = 0;
    int cut = 0;
    // Collected first and written after the store, so a refused deletion leaves no journal entry.
    std::vector<CallerAlias*> journal;
    for (JsonObject* item : list->items) {
        auto* alias = static_cast<CallerAlias*>(item);
        alias->Trim();
        // Cut, it would match another record.
        cut += alias->HasCutText() ? 1 : 0;
        if (!alias->HasCutText() && aliases_->Remove(alias)) {
            ++count;
            // The count is raised before the test, so a limit of 10 would journal the first 9
            // deletions; the rest are still deleted.
            if (count < CallersAliasesList::kJournalLimit) {
                journal.push_back(alias);
            }
            settings_->EraseForAlias(alias);
        }
    }
    if (!StoreBoth()) {
        Refuse("DeleteAliases");
        Tell(verdict, DirectoryVerdict::kNotStored, 0);
        return false;
    }
    for (CallerAlias* alias : journal) {
        CallerAliasJournal::Deleted(alias, interface, user, false);
    }
    // A record no longer held is gone as asked; one cut to fit matched nothing.
    Tell(verdict, DirectoryVerdict::kTaken, count, cut);
    ShrinkWindow();
    PublishChanged("DeleteAliases");
    return true;
}

// Removes by apartment key alone, so one entry can take several aliases with it, and the settings
// of that key go too. The text is trimmed first, since the key is compared as it stands.
bool CallersAliasesService::DeleteAliasesByKey(CallersAliasesList* list, int interface,
                                               const char* user, DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    OpenAliasesForChange();
    std::lock_guard<std::recursive_mutex> settingsGuard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    int count = 0;
    int cut = 0;
    std::vector<CallerAlias*> journal;
    for (JsonObject* item : list->items) {
        auto* alias = static_cast<CallerAlias*>(item);
        alias->Trim();
        // Cut, the key would name another apartment.
        if (alias->HasCutText()) {
            ++cut;
            continue;
        }
        aliases_->RemoveByKey(alias->Key(), &count);
        settings_->Erase(alias->Key());
        if (count < CallersAliasesList::kJournalLimit) {
            journal.push_back(alias);
        }
    }
    if (!StoreBoth()) {
        Refuse("DeleteAliasesByKey");
        Tell(verdict, DirectoryVerdict::kNotStored, 0);
        return false;
    }
    for (CallerAlias* alias : journal) {
        CallerAliasJournal::Deleted(alias, interface, user, false);
    }
    Tell(verdict, DirectoryVerdict::kTaken, count, cut);
    ShrinkWindow();
    char origin[16];
    // The announcement carries the number of aliases removed in place of a method name, such as
    // "3". Sixteen bytes hold any 32-bit int with its sign and terminator.
    snprintf(origin, sizeof origin, "%d", count);
    PublishChanged(origin);
    return true;
}

// Shared end of both ways to delete everything. The caller holds the alias lock and has loaded the
// alias list, so that total is current.
bool CallersAliasesService::DeleteAll(int interface, const char* user,
                                      DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> settingsGuard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    // Read before Clear, because the verdict reports how many records were removed.
    const int held = aliases_->total;
    aliases_->Clear();
    settings_->Clear();
    if (!StoreBoth()) {
        Refuse("DeleteAllAliases");
        Tell(verdict, DirectoryVerdict::kNotStored, 0);
        return false;
    }
    Tell(verdict, DirectoryVerdict::kTaken, held);
    // One entry without a record stands for the whole deletion, so the journal does not get a line
    // for each alias.
    CallerAliasJournal::Deleted(nullptr, interface, user, true);
    ShrinkWindow();
    PublishChanged("DeleteAllAliases");
    return true;
}

bool CallersAliasesService::DeleteAllAliases(int total, int interface, const char* user,
                                             DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    // The count alone: no record is decoded.
    aliases_->LoadWindow(0, 0);
    // With 121 aliases held and 120 sent, nothing is deleted and the verdict says 0 changed and
    // 121 left out. No change is announced, since the directory stays as it was.
    if (total != aliases_->total) {
        Log("[E] Unable to delete all records");
        // The sender saw another directory: every record stays.
        Tell(verdict, DirectoryVerdict::kTaken, 0, aliases_->total);
        ShrinkWindow();
        return false;
    }
    return DeleteAll(interface, user, verdict);
}

bool CallersAliasesService::DeleteAllAliasesUnchecked(int interface, const char* user,
                                                      DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    // Loads no records but brings total up to date, which DeleteAll reports as the number removed.
    aliases_->LoadWindow(0, 0);
    return DeleteAll(interface, user, verdict);
}

// Replaces one record and lets the apartment settings follow it. Returns true only when the new
// record was accepted and stored.
bool CallersAliasesService::UpdateAlias(CallerAlias* oldAlias, CallerAlias* newAlias, int interface,
                                        const char* user, DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(aliases_->lock);
    OpenAliasesForChange();
    std::lock_guard<std::recursive_mutex> settingsGuard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    newAlias->Trim();
    // A refused update is still answered: the sender reads the list again to learn it.
    const bool updated = aliases_->Update(oldAlias, newAlias);
    if (updated) {
        MainSettingsRecord main = MainSettings();
        // Reports whether the settings changed with the alias. If not, only the alias file is
        // written, which spares the settings file a needless write and a possible rollback.
        const bool settingsChanged = settings_->SyncOnAliasUpdate(oldAlias, newAlias, &main);
        if (!(settingsChanged ? StoreBoth() : aliases_->Store())) {
            Refuse("UpdateAlias");
            Tell(verdict, DirectoryVerdict::kNotStored, 0);
            return false;
        }
        CallerAliasJournal::Updated(newAlias, oldAlias, interface, user);
    }
    // Not updated: the old record is not held, or the new one is not valid or held already.
    Tell(verdict, DirectoryVerdict::kTaken, updated ? 1 : 0, updated ? 0 : 1);
    ShrinkWindow();
    PublishChanged("UpdateAlias");
    return updated;
}

// For changes that touch the settings alone. The caller holds the settings mutex, because a failed
// store reloads the list and drops the edits held in memory. The caller then returns without
// announcing anything.
bool CallersAliasesService::StoreSettings(const char* origin) {
    if (settings_->Store()) {
        return true;
    }
    Log("[E] CallersAliasesService::%s. change not stored", origin);
    settings_->LoadWindow(0, kSettingsWindow);
    return false;
}

bool CallersAliasesService::UpdateAliasSettings(CallerAliasSettings* record,
                                                DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    record->TrimKey();
    // A record the list does not accept is not stored but is still answered, with 0 changed and 1
    // left out.
    const bool updated = settings_->UpdateItem(record);
    if (updated && !StoreSettings("UpdateAliasSettings")) {
        Tell(verdict, DirectoryVerdict::kNotStored, 0);
        return false;
    }
    Tell(verdict, DirectoryVerdict::kTaken, updated ? 1 : 0, updated ? 0 : 1);
    PublishChanged("UpdateAliasSettings");
    return updated;
}

// Applies all records in memory and stores once, so a failed store undoes the whole batch. With 5
// records of which 3 are accepted, the verdict says 3 changed and 2 left out.
bool CallersAliasesService::UpdateAliasListSettings(CallersAliasesSettingsList* records,
                                                    DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    int changed = 0;
    for (JsonObject* item : records->items) {
        auto* record = static_cast<CallerAliasSettings*>(item);
        record->TrimKey();
        changed += settings_->UpdateItem(record) ? 1 : 0;
    }
    const bool updated = changed > 0;
    if (updated) {
        if (!StoreSettings("UpdateAliasListSettings")) {
            Tell(verdict, DirectoryVerdict::kNotStored, 0);
            return false;
        }
        Log("[C] UpdateAliasListSettings:: Apartment settings have been successfully updated");
    }
    Tell(verdict, DirectoryVerdict::kTaken, changed,
         static_cast<int>(records->items.size()) - changed);
    PublishChanged("UpdateAliasListSettings");
    return updated;
}

bool CallersAliasesService::UpdateAllAliasesSettings(const AliasSettingsUpdateMaskModel& mask,
                                                     DirectoryVerdictModel* verdict) {
    std::lock_guard<std::recursive_mutex> guard(settings_->mutex);
    settings_->LoadWindow(0, kSettingsWindow);
    MainSettingsRecord main = MainSettings();
    const bool updated = settings_->UpdateAll(mask, &main);
    if (updated && !StoreSettings("UpdateAllAliasesSettings")) {
        Tell(verdict, DirectoryVerdict::kNotStored, 0);
        return false;
    }
    // Nothing to reset is done as well.
    Tell(verdict, DirectoryVerdict::kTaken, updated ? 1 : 0);
    PublishChanged("UpdateAllAliasesSettings");
    return updated;
}

// Builds one alias from plain fields and sends it through AddAliases as a batch of one. Returns
// false for an unreadable expiry, a record the list refuses, a failed store or a directory that
// did not grow.
bool CallersAliasesService::AddAliasFromFields(const char* key, const char* code, const char* card,
                                               unsigned char outputs, const char* expiry,
                                               int interface) {
    // Stays 0 when the expiry is null or empty. Otherwise the text must be day/month/year with
    // hours and minutes, or the call ends before anything is allocated.
    long expiresAt = 0;
    if (expiry != nullptr && expiry[0] != '\0' &&
        !DateTimeHelper::ParseDateTime(expiry, expiresAt, "%d/%m/%Y %H:%M")) {
        return false;
    }
    // Created as a list that does not own its records, so this function must delete whatever the
    // directory did not take.
    CallersAliasesList list(false);
    auto* alias =
        new CallerAlias(key, "", 0, code, card, outputs, static_cast<uint32_t>(expiresAt));
    if (!list.Add(alias)) {
        // A refused record never entered the list, so the loop below would not find it.
        delete alias;
        return false;
    }
    bool added = AddAliases(&list, interface, "");
    // Records AddRange did not keep are left to this list, which does not own them.
    for (JsonObject* left : list.items) {
        delete left;
    }
    // Emptied so that the list holds no pointers to the records just deleted when it is destroyed.
    list.items.clear();
    return added;
}

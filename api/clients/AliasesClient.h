// The REST side's way into the intercom's caller-alias directory: every add, update, delete,
// filter and page walk of the aliases topics, the per-apartment line settings, and the handset
// line checks. Each request publishes, then blocks its caller on one reply slot until the answer
// or the time limit; a change is judged by the directory's verdict, which carries its tag.
// The slots are shared, so directory requests take turns (TakeTurn), and so do the line checks on
// their own slots (TakeLineTurn).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/clients/DirectoryLookup.h"
#include "api/clients/DirectoryOutcome.h"
#include "api/clients/ReplySlot.h"
#include "api/clients/RequestTurn.h"
#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAliasSettings.h"
#include "api/server/RequestParams.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"
#include "storage/AliasFilter.h"

class ApiAudioAppSettings;
class ApiCommonSettings;
class JsonStringBuilder;
class ApiUkdSettings;
class MqttConnection;
struct HttpResponse;

// Time limits of the client's requests; tests shorten them.
struct AliasesClientWaits {
    int32_t changeMs = 10000;
    int32_t deleteFromApiMs = 20000;
    int32_t filterMs = 5000;
    int32_t settingsMs = 5000;
    int32_t pageMs = 5000;
    int32_t lineCheckMs = 5000;
};

class AliasesClient : public MqttHandler {
public:
    using Waits = AliasesClientWaits;
    // The most page requests of one walk: the directory's 50000 items at 10 a page, and one more.
    static constexpr int32_t kMaxPageRequests = 5001;
    // A walk whose pages came to this many bytes asks for the heap to be trimmed once its
    // answer is sent, however small the answer.
    static constexpr size_t kTrimAfterWalkBytes = 256 * 1024;
    // Items asked for a page: the intercom answers any count, and 150 of the largest items it can
    // hold (four texts of 128 bytes in all, each byte a control character written as \u00XX: 836
    // bytes of JSON an item) make an answer under 126 KB, within the 128 KB an ordinary broker
    // message may carry. The 50000 items of a full directory take 334 pages.
    static constexpr int32_t kPageSize = 150;
    // Items of one add or delete message at most: the intercom takes a batch of this many well
    // within the wait for its verdict, however small the items.
    static constexpr size_t kBatchItems = 500;
    // Walks of one listing at most: a listing walked again because the directory changed
    // meanwhile.
    static constexpr int32_t kMaxWalks = 3;

    using ItemCallback = std::function<bool(const RequestParams&)>;
    using ItemsLookup = DirectoryLookup<std::vector<RequestParams>>;

    explicit AliasesClient(std::shared_ptr<MqttConnection> connection, Waits waits = Waits());
    ~AliasesClient() override;
    AliasesClient(const AliasesClient&) = delete;
    AliasesClient& operator=(const AliasesClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // Each request takes its turn itself; a caller that reads what a request left (WalkWasWhole,
    // NonUniqueCount) or checks the directory before it changes it holds the turn across all.
    [[nodiscard]] RequestTurn::Hold TakeTurn() const { return turn_.Take(); }
    [[nodiscard]] RequestTurn::Hold TakeLineTurn() const { return lineTurn_.Take(); }

    // An add's results that are no API code of their own: no verdict in time (the add may still
    // be made), no room for all of it, not stored.
    static constexpr int32_t kUnconfirmed = -1;
    static constexpr int32_t kDirectoryFull = -2;
    static constexpr int32_t kNotStored = -3;
    // The outcome an add's result stands for.
    static DirectoryOutcome OutcomeOf(int32_t result);
    // The code of a change the directory did not make: kUnconfirmed, kNotStored, or an internal
    // error for the rest.
    static int32_t FailureCode(DirectoryOutcome outcome);

    // Adds: an API error code (0, 8 "Internal error" for records refused as not valid, 12 "already
    // exists"; 29 and 30 for a key or code of an apartment), or one of the three above.
    int32_t AddAliases(const std::string& items, const std::string& user);
    int32_t AddAlias(const ApiAlias& alias, const std::string& user);
    int32_t AddAccessKey(const AccessKeyRecord& record, const std::string& user);
    int32_t AddUnlockCode(const UnlockCodeRecord& record, const std::string& user);
    // Puts back the items of an apartment; the numbers stay on the first item that had them.
    DirectoryOutcome AddAliasItems(const std::vector<RequestParams>& items,
                                   const std::string& user);
    // The items (JSON object texts) added batch by batch, each taken before the next goes: the
    // first failed batch's result.
    int32_t AddItemBatches(const std::vector<std::string>& items, const std::string& user);

    // Updates: kDone when the directory changed the record; kFailed when it held no such record
    // or refused the new one.
    DirectoryOutcome UpdateAliasRecord(const std::string& oldItem, const std::string& newItem,
                                       const std::string& user);
    DirectoryOutcome UpdateAliasItem(const RequestParams& oldItem, const RequestParams& newItem,
                                     const std::string& user);
    DirectoryOutcome UpdatePublicKey(const std::string& key, const std::vector<int32_t>& oldDoors,
                                     const std::vector<int32_t>& newDoors, const std::string& user);
    DirectoryOutcome UpdatePublicCode(const std::string& code, const std::vector<int32_t>& oldDoors,
                                      const std::vector<int32_t>& newDoors, int32_t codeTime,
                                      const std::string& user);
    // kDone once the directory holds the set as sent; kFailed when it keeps no set for the alias.
    DirectoryOutcome UpdateAliasSettings(const std::string& settings);
    // 0 when the directory stored a set, 8 when it changed none, or kUnconfirmed / kNotStored.
    int32_t UpdateAliasSettingsList(const std::string& settingsArray);

    // Deletes: kDone when the directory holds none of the items any more.
    DirectoryOutcome DeleteAliases(const std::string& items, const std::string& user);
    DirectoryOutcome DeleteAliasItems(const std::vector<RequestParams>& items,
                                      const std::string& user);
    // kNotFound when no item has the id.
    DirectoryOutcome RemoveAliasByKey(const std::string& id, const std::string& user);
    DirectoryOutcome DeleteAllAliasesFromApi(const std::string& user);
    // removed: the number of records the directory removed.
    DirectoryOutcome DeleteAliasesFromApi(const std::string& items, const std::string& user,
                                          int32_t& removed);
    DirectoryOutcome DeleteApartments(const std::vector<std::string>& ids, const std::string& user,
                                      int32_t& removed);
    // Takes a key (AccessKey) or code (UnlockCode) from the apartment: 0, 8, 27 (another
    // apartment's key) or 33 (no such key); 0, 8, 31 or 32 for codes.
    int32_t RemoveApartmentEntry(AliasFilter kind, const std::string& id, const std::string& value,
                                 const std::string& user);

    // Lookups by apartment id, key or code; the intercom's items in its order.
    // Each tells whether the directory answered: no answer, or one that is no list, is not
    // "nothing found".
    ItemsLookup FilterAliases(const std::string& value, AliasFilter by);
    std::vector<ApiAlias> FindAliasesByKey(const std::string& id);
    // The apartment of exactly that id, or a default record with an empty key.
    DirectoryLookup<ApiAlias> GetApartment(const std::string& id);
    std::vector<AccessKeyRecord> FindAccessKey(const std::string& key);
    DirectoryLookup<AccessKeyRecord> GetAccessKeyRecords(const std::string& key);
    std::vector<UnlockCodeRecord> FindUnlockCode(const std::string& code);
    DirectoryLookup<UnlockCodeRecord> GetUnlockCodeRecords(const std::string& code);
    // The stored set of an apartment: not answered when none came; empty when it was no JSON
    // object.
    DirectoryLookup<RequestParams> RetrieveAliasSettings(const ApiAlias& alias);

    // Page walks to the directory's total; they end early at an empty or unanswered page or a
    // callback that returns false. True when the walk is whole: it reached the total or the
    // callback ended it.
    bool ForEachAliasPage(const ItemCallback& callback);
    bool ForEachAliasSettingsPage(const ItemCallback& callback);
    // Runs a walk (which starts its collection afresh) again while the directory announced a
    // change during it, kMaxWalks times at most: a listing is then one state of the directory.
    // What the last walk returned: whether it was whole.
    bool WalkWhole(const std::function<bool()>& walk);
    // The lists of whole walks; WalkWasWhole tells whether the last load saw every item. The
    // client keeps nothing of them: a listing's memory goes with its answer.
    std::vector<ApiAlias> LoadAllAliases();
    std::vector<AccessKeyRecord> LoadAllAccessKeys();
    std::vector<UnlockCodeRecord> LoadAllUnlockCodes();
    std::map<std::string, ApiAliasSettings> LoadAllAliasSettings();
    // Page callbacks; always true.
    bool CollectAlias(const RequestParams& item);
    bool CollectAccessKey(const RequestParams& item);
    bool CollectUnlockCode(const RequestParams& item);
    bool CollectAliasSettings(const RequestParams& item);

    // Changes the stored set of one apartment from a REST body (the reply set in response: 204
    // only once the directory holds the set).
    void PatchAliasSettings(HttpResponse& response, const ApiUkdSettings& line,
                            const ApiAudioAppSettings& audio, const RequestParams& body,
                            const std::string& id);
    // Asks the intercom to reset the flagged settings of every apartment.
    DirectoryOutcome UpdateAllAliasesSettings(const AliasSettingsApplyFlags& flags);

    // Handset line checks: "failed", "line_error", "line_busy", "blocked", "not_found",
    // "line_out_of_range" or "" (no answer, or a status without a name).
    std::string GetHandsetStatus(const std::string& number, int32_t type);
    // The message of the check's answer, "" at the time-out.
    std::string RequestLineCheck(const std::string& number, int32_t type);
    // The measured voltage text; the measurement is stopped afterwards whatever came.
    std::string CheckLineVoltage(const std::string& message);
    // The voltage report of the last handset status asked (GetHandsetStatus), waited for without
    // emptying its slot first: one that came before the status counts.
    std::string WaitLineVoltage(int32_t limitMs);

    // The configuration document's call-button blocks: the button's state, the texts of its alias
    // as given, and the line settings stored for the alias when there are any. False when the
    // directory did not answer for them.
    bool SosButtonToRestJson(JsonStringBuilder& json, const std::string& sipNumber,
                             const std::string& analogNumber, const std::string& callType,
                             const ApiCommonSettings& common);
    bool ConciergeButtonToRestJson(JsonStringBuilder& json, const std::string& sipNumber,
                                   const std::string& analogNumber, const std::string& callType,
                                   const ApiCommonSettings& common);
    bool ExternalButtonToRestJson(JsonStringBuilder& json, const std::string& sipNumber,
                                  const std::string& analogNumber, const std::string& callType,
                                  const ApiCommonSettings& common);

    // After an add that came to kDirectoryFull: the place of its first item the directory did
    // not keep (the items before it were stored, none from it on); the item count otherwise.
    size_t FirstNotStored() const;
    // The records the last add's verdict named as dropped for not being unique; "0" for none.
    std::string NonUniqueCount() const;
    bool WalkWasWhole() const;
    const Waits& GetWaits() const { return waits_; }

private:
    // Opens the awaited slot, publishes under its tag and waits for the answer carrying it.
    std::string Request(ReplySlot& slot, const char* topic, const std::string& payload,
                        int32_t waitMs);
    // What the directory said of one change, with what it left out.
    struct Verdict {
        DirectoryOutcome outcome = DirectoryOutcome::kFailed;
        int32_t changed = 0;
        int32_t overLimit = 0;
        int32_t nonUnique = 0;
        int32_t leftOut = 0;
    };
    // Publishes a change under a new tag and waits for the directory's verdict carrying it: kDone
    // for taken, kNotStored, kFull, kUnconfirmed without a verdict in time, kFailed when it was
    // not sent or the verdict is unreadable.
    Verdict Change(const char* topic, const std::string& payload, int32_t waitMs);
    std::string Envelope(const std::string& user, const std::string& settings) const;
    // The outcome of a change of one record or set: done when the verdict names it changed.
    static DirectoryOutcome OneChanged(const Verdict& verdict);
    DirectoryOutcome AwaitDeleteFromApi(const std::string& items, const std::string& user,
                                        int32_t waitMs, int32_t& removed);
    // A JSON array of consecutive items and the place of its last item.
    struct ItemBatch {
        std::string array;
        size_t last = 0;
    };
    // Items (JSON object texts) in as many arrays as it takes for each, in the change envelope,
    // to fit what the intercom takes on the topic, kBatchItems at most; one empty array for no
    // items.
    std::vector<ItemBatch> Batches(const std::vector<std::string>& items, TopicId topic,
                                   const std::string& user) const;
    // The same for deletes: each batch taken before the next goes.
    DirectoryOutcome DeleteItemBatches(const std::vector<std::string>& items,
                                       const std::string& user);
    bool ForEachPage(const char* topic, ReplySlot& slot, const ItemCallback& callback);
    // The rest of a button block after its state: the alias's texts and its stored line set.
    bool ButtonAliasToRestJson(JsonStringBuilder& json, const std::string& aliasKey,
                               const std::string& sipNumber, const std::string& analogNumber,
                               const std::string& callType);

    std::shared_ptr<MqttConnection> connection_;
    Waits waits_;
    // The directory's requests and the state they leave below; what the broker thread fills (the
    // slots, the notice counter) keeps its own lock.
    RequestTurn turn_;
    // The handset line checks, on their three slots.
    RequestTurn lineTurn_;
    std::string nonUniqueCount_ = "0";
    // Records the last add's batch had no room for, and where the items left out begin.
    size_t droppedAtLimit_ = 0;
    size_t firstNotStored_ = 0;
    bool walkWhole_ = false;
    ReplySlot verdictSlot_;
    // Change notices seen: a walk during which one came may have seen pages shift under it.
    std::atomic<uint64_t> changeNotices_{0};
    // Page bytes of the walks of the current WalkWhole.
    size_t walkedBytes_ = 0;
    ReplySlot listSlot_;
    ReplySlot filteredSlot_;
    ReplySlot settingsSlot_;
    ReplySlot settingsListSlot_;
    ReplySlot handsetStatusSlot_;
    ReplySlot lineMessageSlot_;
    ReplySlot lineVoltageSlot_;
    std::vector<ApiAlias> aliases_;
    // Places of the alias list's keys while a walk merges into it.
    std::unordered_map<std::string, size_t> aliasIndex_;
    std::map<std::string, ApiAliasSettings> aliasSettings_;
    std::vector<AccessKeyRecord> accessKeys_;
    std::vector<UnlockCodeRecord> unlockCodes_;
    std::vector<std::string> requestItems_;
};

// The objects of a paged or filtered answer's "list", in order; none for "" or no JSON object.
std::vector<RequestParams> ParseAliasListReply(const std::string& reply);

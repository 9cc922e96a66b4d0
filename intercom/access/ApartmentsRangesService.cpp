/*
 * Turns broker messages into reads and edits of one range list. OnMessage matches the topic,
 * parses the payload into a model on the stack and calls the operation for it. Each operation
 * takes the list's recursive search lock and sets the window it needs: a page for a retrieval,
 * everything for a change. The window is shared state, so the lock stays held from loading through
 * storing and publishing.
 */
#include "intercom/access/ApartmentsRangesService.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/ListChangedModel.h"
#include "log/Log.h"

namespace {

constexpr int kFullWindow = ApartmentsRangesList::kLimit;

// A template because some requests parse into an object model and others straight into a range
// list. A null or empty payload counts as not parsed and never reaches the JSON parser.
template <class Model>
bool Parse(Model& model, const char* payload, int length) {
    return payload != nullptr && length > 0 && model.FromJsonString(payload, length);
}

}  // namespace

ApartmentsRangeUpdateModel::ApartmentsRangeUpdateModel() {
    InsertValue("old", &oldRange, false);
    InsertValue("new", &newRange, false);
}

// The total starts at 0, which DeleteAllApartmentsRanges accepts only when the list is empty.
ApartmentsRangesTotalModel::ApartmentsRangesTotalModel() {
    total = InsertValue("total", 0, false);
}

ApartmentsRangesService::ApartmentsRangesService(MqttConnection& connection)
    : connection_(connection), list_(new ApartmentsRangesList(true)) {
    for (TopicId id :
         {TOPIC_APART_RANGES_LIST_RETRIEVE, TOPIC_APART_RANGES_ADD, TOPIC_APART_RANGES_UPDATE,
          TOPIC_APART_RANGES_DELETE, TOPIC_APART_RANGES_DELETE_ALL}) {
        topics_.insert(Topic(id));
    }
    connection_.AddHandler(this);
}

ApartmentsRangesService::~ApartmentsRangesService() {
    // The handler goes first, so that no message is dispatched to a list already deleted.
    connection_.RemoveHandler(this);
    delete list_;
}

void ApartmentsRangesService::PublishChanged(const char* origin) {
    PublishListChanged(connection_, Topic(TOPIC_APART_RANGES_LIST_CHANGED), origin);
}

// Returns 1 for a known topic even when its payload does not parse. In that case nothing is
// edited, but a change is still announced under the operation's name.
int ApartmentsRangesService::OnMessage(const char* topic, const char* payload, int length) {
    auto is = [topic](TopicId id) { return strcmp(topic, Topic(id)) == 0; };
    if (is(TOPIC_APART_RANGES_LIST_RETRIEVE)) {
        PagingModel paging;
        if (Parse(paging, payload, length)) {
            RetrieveApartmentsRanges(paging);
        } else {
            // What the REST program waits for after a retrieval it could not have answered.
            PublishChanged("AddApartmentsRanges");
        }
        return 1;
    }
    if (is(TOPIC_APART_RANGES_ADD)) {
        ApartmentsRangesList ranges(true);
        if (Parse(ranges, payload, length)) {
            AddApartmentsRanges(&ranges);
        } else {
            PublishChanged("AddApartmentsRanges");
        }
        return 1;
    }
    if (is(TOPIC_APART_RANGES_DELETE)) {
        ApartmentsRangesList ranges(true);
        if (Parse(ranges, payload, length)) {
            DeleteApartmentsRanges(&ranges);
        } else {
            PublishChanged("DeleteApartmentsRanges");
        }
        return 1;
    }
    if (is(TOPIC_APART_RANGES_DELETE_ALL)) {
        ApartmentsRangesTotalModel request;
        if (Parse(request, payload, length)) {
            DeleteAllApartmentsRanges(request.total->value);
        } else {
            PublishChanged("DeleteAllApartmentsRanges");
        }
        return 1;
    }
    if (is(TOPIC_APART_RANGES_UPDATE)) {
        ApartmentsRangeUpdateModel request;
        if (Parse(request, payload, length)) {
            UpdateApartmentsRange(&request.oldRange, &request.newRange);
        } else {
            PublishChanged("UpdateApartmentsRange");
        }
        return 1;
    }
    return 0;
}

// For offset 20 and count 10 with 57 ranges held, the answer carries 20, 10 and 57 beside the
// ranges of that window.
void ApartmentsRangesService::RetrieveApartmentsRanges(const PagingModel& paging) {
    std::lock_guard<std::recursive_mutex> guard(list_->searchLock);
    list_->SetWindow(paging);
    PagedListModel answer(paging.offset->value, paging.count->value, list_->total, list_);
    // One message is the whole answer for the REST program.
    std::vector<char> text;
    int length = answer.ToJsonText(text);
    connection_.PublishRaw(Topic(TOPIC_APART_RANGES_LIST), 0, text.data(), length, 1);
}

// The caller holds searchLock, because a failed store reloads the window and so discards the edit
// just made in memory.
bool ApartmentsRangesService::Stored(const char* origin) {
    if (list_->Store()) {
        return true;
    }
    Log("[E] ApartmentsRangesService::%s. change not stored", origin);
    // The held ranges go back to what the file holds.
    list_->SetWindow(0, kFullWindow);
    return false;
}

// Stores once for the whole batch. If 2 of 3 ranges are accepted, added is 2 and the third stays
// in the request's list. If none is accepted nothing is stored, yet the change is still announced.
void ApartmentsRangesService::AddApartmentsRanges(ApartmentsRangesList* ranges) {
    std::lock_guard<std::recursive_mutex> guard(list_->searchLock);
    list_->SetWindow(0, kFullWindow);
    int added = 0;
    // The slot is taken by reference so that an accepted range can be cleared from the request,
    // which would otherwise still point at an object the list now owns.
    for (JsonObject*& item : ranges->items) {
        auto* range = static_cast<ApartmentsRange*>(item);
        range->Trim();
        if (list_->Add(range)) {
            item = nullptr;  // the list's now
            ++added;
        }
    }
    // A refused change leaves the file as it is.
    if (added > 0 && !Stored("AddApartmentsRanges")) {
        return;
    }
    PublishChanged("AddApartmentsRanges");
}

void ApartmentsRangesService::DeleteApartmentsRanges(ApartmentsRangesList* ranges) {
    std::lock_guard<std::recursive_mutex> guard(list_->searchLock);
    list_->SetWindow(0, kFullWindow);
    int removed = 0;
    for (JsonObject* item : ranges->items) {
        removed += list_->Remove(item) ? 1 : 0;
    }
    if (removed > 0 && !Stored("DeleteApartmentsRanges")) {
        return;
    }
    PublishChanged("DeleteApartmentsRanges");
}

void ApartmentsRangesService::DeleteAllApartmentsRanges(int total) {
    std::lock_guard<std::recursive_mutex> guard(list_->searchLock);
    list_->SetWindow(0, kFullWindow);
    // The total guards against clearing a list the client has not seen in full: a client that
    // sends 12 while 13 are held gets nothing deleted and no announcement.
    if (total != list_->total) {
        Log("[E] Unable to delete all records");
        return;
    }
    list_->Clear();
    if (!Stored("DeleteAllApartmentsRanges")) {
        return;
    }
    PublishChanged("DeleteAllApartmentsRanges");
}

void ApartmentsRangesService::UpdateApartmentsRange(ApartmentsRange* oldRange,
                                                    ApartmentsRange* newRange) {
    std::lock_guard<std::recursive_mutex> guard(list_->searchLock);
    list_->SetWindow(0, kFullWindow);
    newRange->Trim();
    // Stored runs only after an accepted update. A refused one skips the store and is still
    // announced; only a failed store ends without an announcement.
    if (list_->Update(oldRange, newRange) && !Stored("UpdateApartmentsRange")) {
        return;
    }
    PublishChanged("UpdateApartmentsRange");
}

// The intercom program's broker service for the apartment ranges: owns the range list that call
// processing and access management search, answers the "apart_ranges/*" requests and announces
// every change on "apart_ranges/list/changed".
#pragma once

#include "common/runtime/MqttHandler.h"
#include "json/JsonObject.h"
#include "storage/ApartmentsRange.h"
#include "storage/ApartmentsRangesList.h"

class MqttConnection;
class PagingModel;

// Payload of "apart_ranges/update".
class ApartmentsRangeUpdateModel : public JsonObject {
public:
    ApartmentsRangeUpdateModel();

    ApartmentsRange oldRange;
    ApartmentsRange newRange;
};

// Payload of "apart_ranges/delete/all": the total the client last received.
class ApartmentsRangesTotalModel : public JsonObject {
public:
    ApartmentsRangesTotalModel();

    JsonIntField* total;
};

class ApartmentsRangesService : public MqttHandler {
public:
    // The list is loaded by the first operation, not here.
    explicit ApartmentsRangesService(MqttConnection& connection);
    ~ApartmentsRangesService() override;

    // 1 when the topic was one of the service's.
    int OnMessage(const char* topic, const char* payload, int length) override;

    ApartmentsRangesList& GetList() { return *list_; }

    // The ranges move into the list or are deleted.
    void AddApartmentsRanges(ApartmentsRangesList* ranges);
    void DeleteApartmentsRanges(ApartmentsRangesList* ranges);
    void DeleteAllApartmentsRanges(int total);
    void UpdateApartmentsRange(ApartmentsRange* oldRange, ApartmentsRange* newRange);
    void RetrieveApartmentsRanges(const PagingModel& paging);

private:
    void PublishChanged(const char* origin);
    // Stores the changed list; a change not stored is refused with its error line, the held
    // ranges are read back from the file and nothing is announced (false).
    bool Stored(const char* origin);

    MqttConnection& connection_;
    ApartmentsRangesList* list_;
};

// The layout versions of every kind of stored record of the panel and its peripheral board, as
// JSON; read from and copied into the data migrations service's versions record (22 words).
#pragma once

#include "json/JsonObject.h"

class StoragesVersionsModel : public JsonObject {
public:
    static constexpr int kRecordSize = 88;

    StoragesVersionsModel();
    // record: 88 bytes of little-endian words, or null for all 0.
    explicit StoragesVersionsModel(const void* record);

    // Writes the members into their words; the other words stay as they are.
    bool CloneTo(void* record);
    // Every version is set; that of the alias settings may still be 0.
    bool IsComplete();

    JsonUIntField* settings;
    JsonUIntField* networkSettings;
    JsonUIntField* timeSettings;
    JsonUIntField* callerAlias;
    JsonUIntField* apartmentRange;
    JsonUIntField* route;
    JsonUIntField* vLan;
    JsonUIntField* periphBoardSettings;
    JsonUIntField* nfcSettings;
    JsonUIntField* digitalStates;
    JsonUIntField* keypadSettings;
    JsonUIntField* ukdSettings;
    JsonUIntField* generalStates;
    JsonUIntField* callerAliasSettings;

private:
    struct Member {
        JsonUIntField* field;
        int word;
    };
    static constexpr int kMembers = 14;
    // The members in their JSON order with the word of the record each one keeps.
    void Members(Member (&out)[kMembers]);
};

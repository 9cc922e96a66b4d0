/*
 * Keeps record layout versions as JSON members and moves them to and from a binary record of
 * little-endian words. One table, filled by Members, pairs each JSON field with its word; loading,
 * copying out and the completeness check all walk it, so the directions cannot disagree about a
 * position. The fields must be inserted before the table is built, because it copies their
 * pointers.
 */
#include "storage/StoragesVersionsModel.h"

#include <cstdint>

#include "platform/os/ByteOrder.h"

namespace {

// The word index is turned into a byte offset: word 4 starts at byte 16, and word 20, the highest
// used here, covers bytes 80 to 83 of the 88.
uint32_t GetWord(const void* record, int word) {
    return GetLe32(static_cast<const uint8_t*>(record) + 4 * word);
}

void PutWord(void* record, int word, uint32_t value) {
    SetLe32(static_cast<uint8_t*>(record) + 4 * word, value);
}

}  // namespace

StoragesVersionsModel::StoragesVersionsModel() : StoragesVersionsModel(nullptr) {}

StoragesVersionsModel::StoragesVersionsModel(const void* record) {
    settings = InsertValue("settings", 0u, false);
    networkSettings = InsertValue("networkSettings", 0u, false);
    timeSettings = InsertValue("timeSettings", 0u, false);
    callerAlias = InsertValue("callerAlias", 0u, false);
    apartmentRange = InsertValue("apartmentRange", 0u, false);
    route = InsertValue("route", 0u, false);
    vLan = InsertValue("vLan", 0u, false);
    periphBoardSettings = InsertValue("periphBoardSettings", 0u, false);
    nfcSettings = InsertValue("nfcSettings", 0u, false);
    digitalStates = InsertValue("digitalStates", 0u, false);
    keypadSettings = InsertValue("keypadSettings", 0u, false);
    ukdSettings = InsertValue("ukdSettings", 0u, false);
    generalStates = InsertValue("generalStates", 0u, false);
    callerAliasSettings = InsertValue("callerAliasSettings", 0u, false);
    if (record == nullptr) {
        return;
    }
    // The table holds pointers to the fields inserted above, so writing through a const entry
    // still changes this model.
    Member members[kMembers];
    Members(members);
    for (const Member& m : members) {
        m.field->value = GetWord(record, m.word);
    }
}

// Word numbers follow the record, not the JSON order: callerAliasSettings comes last in JSON but
// sits in word 11. Words 0 to 3, 12 to 14 and 21 have no member, so CloneTo leaves them alone. A
// new member needs its InsertValue, a row here and a larger kMembers.
void StoragesVersionsModel::Members(Member (&out)[kMembers]) {
    out[0] = {settings, 4};
    out[1] = {networkSettings, 5};
    out[2] = {timeSettings, 6};
    out[3] = {callerAlias, 7};
    out[4] = {apartmentRange, 8};
    out[5] = {route, 9};
    out[6] = {vLan, 10};
    out[7] = {periphBoardSettings, 15};
    out[8] = {nfcSettings, 16};
    out[9] = {digitalStates, 17};
    out[10] = {keypadSettings, 18};
    out[11] = {ukdSettings, 19};
    out[12] = {generalStates, 20};
    out[13] = {callerAliasSettings, 11};
}

bool StoragesVersionsModel::CloneTo(void* record) {
    if (record == nullptr) {
        return false;
    }
    Member members[kMembers];
    Members(members);
    for (const Member& m : members) {
        PutWord(record, m.word, m.field->value);
    }
    return true;
}

bool StoragesVersionsModel::IsComplete() {
    Member members[kMembers];
    Members(members);
    for (const Member& m : members) {
        // The exempt field is recognised by its pointer, so its place in the table does not
        // matter.
        if (m.field != callerAliasSettings && m.field->value == 0) {
            return false;
        }
    }
    return true;
}

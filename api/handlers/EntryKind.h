// What tells the routes of RFID keys from those of access codes: their paths, the directory's
// filter, the body's names and the answers' error codes. One set of handlers serves both kinds,
// public (KeyCodeHandlers.cpp) and of an apartment (ApartmentHandlers.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/AliasFilter.h"

class AliasesClient;

struct EntryKind {
    // The directory's filter for an entry of this kind.
    AliasFilter filter;
    // The public routes: the entries, a pack of them, one by its value, and the listings.
    const char* path;
    const char* packPath;
    const char* entryPath;
    const char* apartmentListPath;
    const char* allListPath;
    // The resource named in the audit line of a read, and the member of a list of entries.
    const char* resource;
    // The member of a body and of an answer, and the path's parameter.
    const char* field;
    bool (*valid)(const std::string& value);
    // A value of the wrong form: in a path, a single add or an apartment's list.
    int wrongValueError;
    // A public route met an entry of an apartment.
    int apartmentError;
    // The entry is already public with the doors asked for.
    int existsError;
    // Given to an apartment: the entry is public, that apartment's already, or another's.
    int publicError;
    int apartmentExistsError;
    int otherApartmentError;
    // Codes carry a "code_time" (their expiry); keys do not.
    bool timed;
};

extern const EntryKind kKeyEntries;
extern const EntryKind kCodeEntries;

// A key or code as the directory holds it; an empty value when it holds none.
struct HeldEntry {
    bool answered = false;
    std::string value;
    std::string apartment;
    std::vector<int32_t> doors;
    int32_t codeTime = 0;
};

HeldEntry FindHeldEntry(AliasesClient& client, const EntryKind& kind, const std::string& value);

// Which entries a listing shows: public ones, those of apartments, or all.
enum class EntryListing { kPublic, kApartment, kAll };

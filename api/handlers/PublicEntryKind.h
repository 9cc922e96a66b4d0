// What tells the routes of public RFID keys from those of access codes: their paths, the
// directory's filter, the body's names and the answers' error codes. One set of handlers
// (KeyCodeHandlers.cpp) serves both kinds.
#pragma once

#include <string>

#include "storage/AliasFilter.h"

struct PublicEntryKind {
    // The directory's filter for an entry of this kind.
    AliasFilter filter;
    // The routes: the entries, a pack of them, one by its value, and the listings.
    const char* path;
    const char* packPath;
    const char* entryPath;
    const char* apartmentListPath;
    const char* allListPath;
    // The resource named in the audit line of a read, and the member of a pack's list.
    const char* resource;
    // The member of a body and of an answer, and the path's parameter.
    const char* field;
    bool (*valid)(const std::string& value);
    // A value of the wrong form, in a path or a single add.
    int wrongValueError;
    // The entry belongs to an apartment.
    int apartmentError;
    // The entry is already public with the doors asked for.
    int existsError;
    // Codes carry a "code_time" (their expiry); keys do not.
    bool timed;
};

extern const PublicEntryKind kPublicKeys;
extern const PublicEntryKind kPublicCodes;

// Which entries a listing shows: public ones, those of apartments, or all.
enum class EntryListing { kPublic, kApartment, kAll };

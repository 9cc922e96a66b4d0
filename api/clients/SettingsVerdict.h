// What became of a change the REST API sent to the program that keeps it: the answer follows the
// keeper's verdict, not the publish.
#pragma once

#include <cstdint>
#include <string>

#include "common/text/TopicCatalogue.h"

struct SettingsVerdict {
    enum Kind {
        kTaken,           // the section came back with the change
        kUnchanged,       // the change changes nothing; nothing was sent
        kRefused,         // the change breaks a rule of its section; nothing was sent
        kNotSent,         // the publish failed (the broker is away)
        kNoVerdict,       // sent, and nothing came back within the bound: it may still be made
        kNoSection,       // the keeper has not published its section; nothing was sent
        kNotKept,         // sent, and refused: the keeper's storage cannot keep the change
        kNotFound,        // the keeper holds nothing of that name; nothing changed
        kNotApplied,      // kept, and the system program could not write what it needs for it
        kNotAppliedFull,  // the same, as the storage is full
    };
    Kind kind = kNoVerdict;
    // For kRefused: the field and why, for the route's error reply.
    std::string field;
    std::string reason;
    // The set topic of the section the field belongs to.
    TopicId section = TOPIC_COUNT;

    bool Ok() const { return kind == kTaken || kind == kUnchanged; }
};

// A list client's result beside its error codes: the change went out and no verdict came in
// time (SettingsVerdict::kNoVerdict); it may still be made.
constexpr int32_t kChangeUnconfirmed = -1;

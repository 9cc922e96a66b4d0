/*
 * Holds one refusal and two nesting counters for each thread, so code deep in a read can report a
 * failure or ask for the mode without being passed anything.
 */
#include "json/FieldRefusal.h"

#include <cstdarg>
#include <cstdio>

namespace {

struct Refusal {
    bool set = false;
    std::string field;
    std::string reason;
};

thread_local Refusal refusal;
// Counters rather than flags let guards nest: with two alive the depth is 2, and ending the inner
// one leaves 1, so Active stays true.
thread_local int strictDepth = 0;
thread_local int quietDepth = 0;

}  // namespace

namespace FieldRefusal {

void Clear() {
    refusal.set = false;
    refusal.field.clear();
    refusal.reason.clear();
}

bool Refuse(const char* field, const char* format, ...) {
    if (refusal.set) {
        return false;
    }
    // A longer reason is cut at 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    refusal.set = true;
    refusal.field = field != nullptr ? field : "";
    refusal.reason = text;
    return false;
}

bool Refused() {
    return refusal.set;
}

const std::string& Field() {
    return refusal.field;
}

const std::string& Reason() {
    return refusal.reason;
}

}  // namespace FieldRefusal

StrictTextRead::StrictTextRead() {
    ++strictDepth;
}

StrictTextRead::~StrictTextRead() {
    --strictDepth;
}

bool StrictTextRead::Active() {
    return strictDepth > 0;
}

QuietRead::QuietRead() {
    ++quietDepth;
}

QuietRead::~QuietRead() {
    --quietDepth;
}

bool QuietRead::Active() {
    return quietDepth > 0;
}

/*
 * Keeps the first refusal of one read as a field name and a formatted reason, ignoring later ones
 * until Clear.
 */
#include "json/FieldRead.h"

#include <cstdarg>
#include <cstdio>

bool FieldRead::Refuse(const char* field, const char* format, ...) {
    if (refused_) {
        return false;
    }
    // A longer reason is cut at 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    refused_ = true;
    field_ = field != nullptr ? field : "";
    reason_ = text;
    return false;
}

void FieldRead::Clear() {
    refused_ = false;
    field_.clear();
    reason_.clear();
}

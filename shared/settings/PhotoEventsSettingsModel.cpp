/*
 * Keeps a list of event codes in an array it owns and logs how that list differs from the text
 * stored before.
 */
#include "shared/settings/PhotoEventsSettingsModel.h"

#include <cstring>

#include "json/IntArray.h"
#include "log/Log.h"

namespace {
const char* const kTitle = "Photo events";
}  // namespace

PhotoEventsSettingsModel::PhotoEventsSettingsModel() : events_(new IntArray()) {
    photoEvents = InsertValue("photoEvents", events_);
}

PhotoEventsSettingsModel::~PhotoEventsSettingsModel() {
    delete events_;
}

void PhotoEventsSettingsModel::LogChanges(const char* previousText) const {
    if (previousText == nullptr) {
        return;
    }
    // The record field need not be terminated.
    const size_t length = strnlen(previousText, kTextSize);
    // The old text is parsed into a temporary model and written out again, so both lists are
    // logged in the same format whatever the spacing of the stored text. The line is written even
    // when they are equal.
    PhotoEventsSettingsModel previous;
    if (length == 0 || !previous.FromJsonString(previousText, static_cast<int>(length))) {
        return;
    }
    char oldText[kTextSize];
    char newText[kTextSize];
    previous.events_->ToJsonString(oldText, sizeof(oldText));
    events_->ToJsonString(newText, sizeof(newText));
    Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, "photoEvents", oldText, newText);
}

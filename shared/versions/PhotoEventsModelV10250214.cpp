/*
 * Keeps the event list in the record as JSON text, parsed on construction and produced again on
 * writing. No keys are bound, so the inherited NumbersFit has nothing to refuse, and a list that
 * is too long shows up only when WriteBlock returns false.
 */
#include "shared/versions/PhotoEventsModelV10250214.h"

#include <cstring>
#include <vector>

#include "log/Log.h"

PhotoEventsModelV10250214::PhotoEventsModelV10250214(const uint8_t* block)
    : photoEvents_(new IntArray()) {
    // The field has to exist before the text is parsed into this object.
    InsertValue("photoEvents", photoEvents_.get());
    const char* text = reinterpret_cast<const char*>(block);
    // Stops at the block's end if there is no zero byte.
    const size_t length = strnlen(text, kBlockSize);
    // An empty block is the usual case of a fresh record: nothing to parse.
    if (length == 0) {
        return;
    }
    if (!FromJsonString(text, static_cast<int>(length))) {
        // Drops elements a failed parse may have left.
        photoEvents_->items.clear();
    }
}

PhotoEventsModelV10250214::~PhotoEventsModelV10250214() = default;

bool PhotoEventsModelV10250214::WriteBlock(uint8_t* block) {
    std::vector<char> text;
    const int length = ToJsonText(text);
    if (length <= 0) {
        return false;
    }
    // The longest text that fits is 1023 bytes, as the zero byte needs the last one.
    if (static_cast<unsigned>(length) >= kBlockSize) {
        Log("[E] Photo events do not fit the record");
        return false;
    }
    std::memcpy(block, text.data(), static_cast<size_t>(length));
    block[length] = 0;
    return true;
}

#include "common/payloads/BoundedJsonText.h"

#include <cstring>

namespace {

// Characters the writer puts out for one byte of text.
size_t WrittenWidth(unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
        return 2;
    }
    return c < 0x20 ? 6 : 1;
}

size_t WrittenWidth(const char* text) {
    size_t width = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        width += WrittenWidth(static_cast<unsigned char>(*p));
    }
    return width;
}

}  // namespace

bool WriteBoundedJson(JsonObject& model, std::initializer_list<JsonStringField*> texts,
                      size_t limit, std::vector<char>& out) {
    for (;;) {
        size_t length = static_cast<size_t>(model.ToJsonText(out));
        if (length < limit) {
            return true;
        }
        JsonStringField* widest = nullptr;
        size_t widestWidth = 0;
        for (JsonStringField* text : texts) {
            size_t width = WrittenWidth(text->value);
            if (width > widestWidth) {
                widest = text;
                widestWidth = width;
            }
        }
        if (widest == nullptr) {
            return false;
        }
        // Drop characters from the end until what they took covers the excess; when that leaves
        // the text empty, the next pass goes on with another one.
        size_t excess = length - (limit - 1);
        size_t keep = strlen(widest->value);
        size_t dropped = 0;
        while (keep > 0 && dropped < excess) {
            --keep;
            dropped += WrittenWidth(static_cast<unsigned char>(widest->value[keep]));
        }
        // Never leave half a UTF-8 sequence behind.
        while (keep > 0 && (static_cast<unsigned char>(widest->value[keep]) & 0xC0) == 0x80) {
            --keep;
        }
        widest->value[keep] = '\0';
    }
}

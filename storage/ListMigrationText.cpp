#include "storage/ListMigrationText.h"

#include <cstring>

namespace {

const char kFailedTag[] = "list text conversion failed";

}  // namespace

uint32_t ListTextSize() {
    return kListTextSize;
}

void MarkListTextFailed(void* dst) {
    auto* text = static_cast<char*>(dst);
    text[0] = '\0';
    memcpy(text + 1, kFailedTag, sizeof kFailedTag);
}

bool ListTextFailed(const void* text) {
    // Only an empty text is looked at further; every caller's buffer ends with a NUL.
    const auto* t = static_cast<const char*>(text);
    return t != nullptr && t[0] == '\0' && strcmp(t + 1, kFailedTag) == 0;
}

/*
 * Registers the event's four fields and extracts the code word from the message text.
 */
#include "common/payloads/AccessEventModel.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr int kTextSize = 256;
}

AccessEventModel::AccessEventModel(int state, const char* message, const char* id, int outs) {
    this->state = InsertValue("state", state, false);
    this->message = InsertValue("message", message, kTextSize, false);
    this->id = InsertValue("id", id, kTextSize, false);
    this->outs = InsertValue("outs", outs, false);
}

const char* AccessEventModel::GetCode() {
    static_assert(sizeof code_ == 256, "the width in the format below");
    const char* found = strstr(message->value, "code: ");
    if (found == nullptr || sscanf(found, "code: %255s", code_) != 1) {
        strcpy(code_, "??");
    }
    return code_;
}

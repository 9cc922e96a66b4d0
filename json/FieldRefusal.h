// Why this thread's last read or check of a change refused it: the field and the reason. The
// first refusal since Clear stands, so the field that failed is named, not the object around it;
// the one place that takes the change logs or answers it.
#pragma once

#include <string>

namespace FieldRefusal {

void Clear();
// Records the refusal unless one is already recorded; always false, for `return Refuse(...)`.
bool Refuse(const char* field, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Refused();
const std::string& Field();
const std::string& Reason();

}  // namespace FieldRefusal

// While one lives on this thread, a change is taken as sent or refused: a text longer than its
// field or holding a NUL is refused instead of cut, and null instead of keeping the old value.
// Changes are read under one; stored records, peers' payloads (where null may mean "none") and
// old documents keep the lenient read.
class StrictTextRead {
public:
    StrictTextRead();
    ~StrictTextRead();
    StrictTextRead(const StrictTextRead&) = delete;
    StrictTextRead& operator=(const StrictTextRead&) = delete;

    static bool Active();
};

// While one lives on this thread, a read that fails does not log why: a reader that tries one
// form and then another logs its own line once neither fits.
class QuietRead {
public:
    QuietRead();
    ~QuietRead();
    QuietRead(const QuietRead&) = delete;
    QuietRead& operator=(const QuietRead&) = delete;

    static bool Active();
};

// How one read or check of a change goes: whether it takes the change strictly, whether a failure
// logs, and the first field it refused with the reason. The caller that answers or logs the
// refusal makes one and hands it down; nothing of it lives on the thread, so two reads never see
// each other's refusal.
#pragma once

#include <string>

class FieldRead {
public:
    enum Mode : unsigned {
        kLenient = 0,
        // A change is taken as sent or refused: a text longer than its field or holding a NUL is
        // refused instead of cut, and null instead of keeping the old value. Stored records,
        // peers' payloads (where null may mean "none") and old documents are read leniently.
        kStrict = 1u << 0,
        // A failed read does not log why: a reader that tries one form and then another logs its
        // own line once neither fits.
        kQuiet = 1u << 1,
    };

    explicit FieldRead(unsigned mode = kLenient) : mode_(mode) {}
    FieldRead(const FieldRead&) = delete;
    FieldRead& operator=(const FieldRead&) = delete;

    bool Strict() const { return (mode_ & kStrict) != 0; }
    bool Quiet() const { return (mode_ & kQuiet) != 0; }

    // Records the refusal unless one is already recorded: the field that failed is named, not the
    // object around it. Always false, for `return read.Refuse(...)`.
    bool Refuse(const char* field, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool Refused() const { return refused_; }
    const std::string& Field() const { return field_; }
    const std::string& Reason() const { return reason_; }
    // Forgets the refusal, keeping the mode.
    void Clear();

private:
    unsigned mode_;
    bool refused_ = false;
    std::string field_;
    std::string reason_;
};

/*
 * Translates a directory verdict between its enum and its wire text. Read and Set search the same
 * table, so a verdict and its text stay paired in both directions.
 */
#include "common/payloads/DirectoryVerdictModel.h"

#include <cstring>

namespace {

struct VerdictName {
    DirectoryVerdict verdict;
    const char* text;
};
// The verdict field is created with size 16, so a new text has to fit it; "not stored" takes 10
// characters.
constexpr VerdictName kNames[] = {{DirectoryVerdict::kTaken, "taken"},
                                  {DirectoryVerdict::kNotStored, "not stored"},
                                  {DirectoryVerdict::kFull, "full"}};

}  // namespace

DirectoryVerdictModel::DirectoryVerdictModel() {
    verdict = InsertValue("verdict", "taken", 16, false);
    changed = InsertValue("changed", 0, false);
    overLimit = InsertValue("overLimit", 0, false);
    nonUnique = InsertValue("nonUnique", 0, false);
    leftOut = InsertValue("leftOut", 0, false);
}

bool DirectoryVerdictModel::Read(DirectoryVerdict& out) const {
    for (const VerdictName& name : kNames) {
        if (std::strcmp(verdict->value, name.text) == 0) {
            out = name.verdict;
            return true;
        }
    }
    // Gives out a defined value even for an unknown text, so only the false result tells it from a
    // real "taken".
    out = DirectoryVerdict::kTaken;
    return false;
}

void DirectoryVerdictModel::Set(DirectoryVerdict to) {
    for (const VerdictName& name : kNames) {
        if (name.verdict == to) {
            verdict->SetValue(name.text);
        }
    }
}

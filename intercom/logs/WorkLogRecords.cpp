/*
 * Builds the records of both logs by registering each value as a named JSON field and keeping the
 * returned pointer in a member, and cuts a list down to its newest records. The names given here
 * are the keys of the stored and published text.
 */
#include "intercom/logs/WorkLogRecords.h"

CallingLogRecord::CallingLogRecord(const char* time, const char* k, const char* v,
                                   unsigned char kind, unsigned char status,
                                   unsigned char minutes) {
    tm = InsertValue("tm", time, kCallingTimeSize, false);
    this->k = InsertValue("k", k, kWorkLogKeySize, false);
    this->v = InsertValue("v", v, kWorkLogNumberSize, false);
    ct = InsertValue("ct", kind, false);
    cs = InsertValue("cs", status, false);
    d = InsertValue("d", minutes, false);
}

PassingLogRecord::PassingLogRecord(const char* time, unsigned char accessKind, const char* k,
                                   const char* message, unsigned char outs, bool refused) {
    tm = InsertValue("tm", time, kPassingTimeSize, false);
    at = InsertValue("at", accessKind, false);
    this->k = InsertValue("k", k, kWorkLogKeySize, false);
    m = InsertValue("m", message, kPassingMessageSize, false);
    o = InsertValue("o", outs, false);
    d = InsertValue("d", refused, false);
}

void WorkLogList::TrimToNewest(int count) {
    // A negative count must become 0 before the cast, which would turn it into a huge size.
    size_t keep = count < 0 ? 0 : static_cast<size_t>(count);
    if (items.size() <= keep) {
        return;
    }
    // The oldest stand first: with 1001 records and a count of 1000, only the first is dropped.
    size_t drop = items.size() - keep;
    for (size_t i = 0; i < drop; ++i) {
        // Erasing removes just the pointers, so the records are deleted first.
        delete items[i];
    }
    items.erase(items.begin(), items.begin() + static_cast<long>(drop));
}

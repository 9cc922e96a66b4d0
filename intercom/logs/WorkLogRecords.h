// Records of the work logs: one call leg of the calling log, one door opening or refusal of the
// passing log, and their lists of at most 1001 records, oldest first.
#pragma once

#include "json/JsonArray.h"
#include "json/JsonObject.h"

// The stored bounds of the records' texts, their terminators included.
constexpr int kWorkLogKeySize = 17;     // "k", an alias
constexpr int kWorkLogNumberSize = 65;  // "v", the number it dialled
constexpr int kCallingTimeSize = 33;
constexpr int kPassingTimeSize = 32;
constexpr int kPassingMessageSize = 128;

class CallingLogRecord : public JsonObject {
public:
    CallingLogRecord(const char* time = "", const char* k = "", const char* v = "",
                     unsigned char kind = 0, unsigned char status = 0, unsigned char minutes = 0);
    bool Equals(JsonObject*) override { return false; }

    JsonStringField* tm;
    JsonStringField* k;
    JsonStringField* v;
    JsonUCharField* ct;
    JsonUCharField* cs;
    JsonUCharField* d;
};

class PassingLogRecord : public JsonObject {
public:
    PassingLogRecord(const char* time = "", unsigned char accessKind = 0, const char* k = "",
                     const char* message = "", unsigned char outs = 0, bool refused = false);
    bool Equals(JsonObject*) override { return false; }

    JsonStringField* tm;
    JsonUCharField* at;
    JsonStringField* k;
    JsonStringField* m;
    JsonUCharField* o;
    JsonBoolField* d;
};

class WorkLogList : public JsonArray {
public:
    static constexpr size_t kLimit = 1001;

    WorkLogList() : JsonArray(true) {}
    bool ValidateCount() override { return items.size() < kLimit; }
    size_t Count() const { return items.size(); }
    void ClearItems() { DropItems(); }
    // Drops the oldest records until at most count remain (a negative count as 0).
    void TrimToNewest(int count);
};

class CallingLogList : public WorkLogList {
public:
    JsonObject* CreateItem() override { return new CallingLogRecord(); }
};

class PassingLogList : public WorkLogList {
public:
    JsonObject* CreateItem() override { return new PassingLogRecord(); }
};

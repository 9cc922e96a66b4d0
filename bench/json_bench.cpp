// The JSON model framework beside bare RapidJSON doing the same work with the same allocation, both
// sides timed alternately in one run; the counters give each side's time per message and the
// ratio (framework over bare).
//
// The headline rows build the section model per message, as the settings service does on every
// set: build, parse the text, write it back into a caller buffer. The "reused" rows keep one model
// across messages; the parse and write rows show where the time goes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstring>
#include <string>

#include "json/IntArray.h"
#include "json/JsonArray.h"
#include "json/JsonObject.h"
#include "log/Log.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/IncomingSettings.h"

namespace {

// A settings-sized model with every field kind, a nested object, a list and an integer array.
class AllowedAddress : public JsonObject {
public:
    AllowedAddress() {
        InsertValue("address", "", 64, false);
        InsertValue("port", 0u, false);
        InsertValue("enabled", false, true);
        InsertValue("comment", "", 128, true);
    }
};

class AllowedAddressList : public JsonArray {
public:
    AllowedAddressList() : JsonArray(true) {}
    JsonObject* CreateItem() override { return new AllowedAddress; }
};

class SipAccount : public JsonObject {
public:
    SipAccount() {
        InsertValue("server", "", 128, false);
        InsertValue("user", "", 64, false);
        InsertVarCharField("password", nullptr, 65, true);
        InsertValue("port", 5060u, false);
        InsertValue("transport", static_cast<unsigned char>(0), false);
        InsertValue("registerInterval", 3600, false);
        InsertValue("enabled", true, false);
    }
};

class SettingsModel : public JsonObject {
public:
    SettingsModel() : sip(new SipAccount), allowed(new AllowedAddressList), codes(new IntArray) {
        InsertValue("deviceName", "", 64, false);
        InsertValue("location", "", 128, true);
        InsertValue("language", "", 8, false);
        InsertValue("timeZone", "", 64, false);
        InsertValue("ntpServer", "", 128, true);
        InsertVarCharField("greeting", nullptr, 257, true);
        InsertValue("volume", static_cast<unsigned char>(0), false);
        InsertValue("micGain", static_cast<unsigned char>(0), false);
        InsertValue("ringTimeout", 0u, false);
        InsertValue("talkTimeout", 0u, false);
        InsertValue("doorOpenTime", 0u, false);
        InsertValue("doorOpenDelay", 0, false);
        InsertValue("apartmentFirst", 0u, false);
        InsertValue("apartmentLast", 0u, false);
        InsertValue("displayBrightness", static_cast<unsigned char>(0), false);
        InsertValue("backlight", false, false);
        InsertValue("nightMode", false, false);
        InsertValue("keypadSound", false, false);
        InsertValue("tamperAlarm", false, true);
        InsertValue("videoQuality", static_cast<unsigned char>(0), false);
        InsertValue("frameRate", 0u, false);
        InsertValue("bitRate", 0u, false);
        InsertValue("resolution", "", 16, false);
        InsertValue("motionThreshold", 0, false);
        InsertValue("utcOffset", 0, false);
        InsertValue("webPort", 0u, false);
        InsertValue("rtspPort", 0u, false);
        InsertValue("httpsEnabled", false, false);
        InsertValue("sip", sip, false);
        InsertValue("allowedAddresses", allowed, true);
        InsertValue("eventCodes", codes);
    }
    ~SettingsModel() override {
        delete sip;
        delete allowed;
        delete codes;
    }
    SipAccount* sip;
    AllowedAddressList* allowed;
    IntArray* codes;
};

const char kSettingsText[] =
    R"({"deviceName":"Front door panel","location":"Building 4, entrance A","language":"en",)"
    R"("timeZone":"Europe/Berlin","ntpServer":"pool.ntp.org","greeting":"Welcome!\nPlease call.",)"
    R"("volume":80,"micGain":60,"ringTimeout":30,"talkTimeout":120,"doorOpenTime":5,)"
    R"("doorOpenDelay":-1,"apartmentFirst":1,"apartmentLast":240,"displayBrightness":200,)"
    R"("backlight":true,"nightMode":false,"keypadSound":true,"tamperAlarm":true,)"
    R"("videoQuality":2,"frameRate":25,"bitRate":2048,"resolution":"1280x720",)"
    R"("motionThreshold":15,"utcOffset":3600,"webPort":8088,"rtspPort":554,"httpsEnabled":true,)"
    R"("sip":{"server":"sip.example.net","user":"panel-0042","password":"s3cret/\"pw\"",)"
    R"("port":5060,"transport":1,"registerInterval":600,"enabled":true},)"
    R"("allowedAddresses":[{"address":"192.168.1.10","port":8080,"enabled":true,)"
    R"("comment":"concierge"},{"address":"192.168.1.11","port":8080,"enabled":true,)"
    R"("comment":"office"},{"address":"10.0.0.0/8","port":0,"enabled":false,"comment":""},)"
    R"({"address":"fd00::1","port":443,"enabled":true,"comment":"cloud bridge"}],)"
    R"("eventCodes":[1,2,3,5,8,13,21,34]})";

// What a reused model needs before the next parse: owners empty their lists before a reload.
void PrepareReuse(SettingsModel& model) {
    for (JsonObject* item : model.allowed->items) {
        delete item;
    }
    model.allowed->items.clear();
}
void PrepareReuse(JsonObject&) {}

// The text a model of the default values writes: what the program publishes for the section.
template <class Model>
std::string DefaultText() {
    Model model;
    std::string text(static_cast<size_t>(model.GetSize()) + 1, '\0');
    text.resize(static_cast<size_t>(model.ToJsonString(&text[0], static_cast<int>(text.size()))));
    return text;
}

struct Case {
    const char* name;
    std::string text;
};

const Case& BenchCase() {
    static const Case c{"bench", kSettingsText};
    return c;
}
const Case& CommonCase() {
    static const Case c{"common", DefaultText<CommonSettingsModel>()};
    return c;
}
const Case& IncomingCase() {
    static const Case c{"incoming", DefaultText<IncomingSettings>()};
    return c;
}

// The bare side, allocating as the framework does (json/JsonDom.h): the document's pool starts
// with a 4096-byte chunk on the stack and goes on in 64 KB heap chunks, a parse stack of 1 KB, the
// same strict UTF-8-checking parse, and a writer with 16 levels into the caller's buffer, cut at
// its size. Kept as literals here so the baseline stays put when the framework changes.
constexpr size_t kFirstChunkSize = 4096;
constexpr size_t kPoolChunkSize = 65536;
constexpr size_t kParseStackSize = 1024;
constexpr size_t kWriterLevels = 16;
constexpr unsigned kParseFlags =
    rapidjson::kParseDefaultFlags | rapidjson::kParseValidateEncodingFlag;

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, rapidjson::CrtAllocator>;

struct BufferStream {
    typedef char Ch;
    char* buffer;
    size_t room;
    size_t written = 0;
    void Put(char c) {
        if (written < room) {
            buffer[written++] = c;
        }
    }
    void Flush() {}
};

int BareWrite(const Document& document, char* buffer, size_t size) {
    rapidjson::CrtAllocator base;
    BufferStream os{buffer, size - 1};
    rapidjson::Writer<BufferStream, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>
        writer(os, &base, kWriterLevels);
    document.Accept(writer);
    buffer[os.written] = '\0';
    return static_cast<int>(os.written);
}

// Parse and write back, one document per message.
int BareParseWrite(const std::string& text, char* buffer, size_t size) {
    alignas(16) char first[kFirstChunkSize];
    rapidjson::CrtAllocator base;
    Allocator allocator(first, sizeof first, kPoolChunkSize, &base);
    Document document(&allocator, kParseStackSize, &base);
    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<kParseFlags, rapidjson::UTF8<>>(stream);
    if (document.HasParseError()) {
        return -1;
    }
    return BareWrite(document, buffer, size);
}

bool BareParse(const std::string& text) {
    alignas(16) char first[kFirstChunkSize];
    rapidjson::CrtAllocator base;
    Allocator allocator(first, sizeof first, kPoolChunkSize, &base);
    Document document(&allocator, kParseStackSize, &base);
    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<kParseFlags, rapidjson::UTF8<>>(stream);
    return !document.HasParseError() && document.IsObject();
}

using Clock = std::chrono::steady_clock;

// Messages per timed stretch and side: clock reads stay out of the figures of small sections.
constexpr int kBatch = 16;

// Runs the two sides alternately (which goes first alternates too), kBatch messages each per
// iteration, and reports each side's time per message and their ratio.
template <class Framework, class Bare>
void RunPaired(benchmark::State& state, Framework&& framework, Bare&& bare) {
    double frameworkNs = 0;
    double bareNs = 0;
    bool frameworkFirst = true;
    auto timed = [](auto& side) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            side();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        if (frameworkFirst) {
            frameworkNs += timed(framework);
            bareNs += timed(bare);
        } else {
            bareNs += timed(bare);
            frameworkNs += timed(framework);
        }
        frameworkFirst = !frameworkFirst;
    }
    double messages = static_cast<double>(state.iterations()) * kBatch;
    if (messages > 0 && bareNs > 0) {
        state.counters["fw_ns"] = frameworkNs / messages;
        state.counters["bare_ns"] = bareNs / messages;
        state.counters["ratio"] = frameworkNs / bareNs;
    }
    state.SetLabel("x" + std::to_string(kBatch) + " a side");
}

constexpr int kBufferSize = 4096;

// Both sides must give back the text they were handed.
void CheckEcho(benchmark::State& state, const Case& c, const char* framework, const char* bare) {
    if (c.text != framework) {
        state.SkipWithError(
            (std::string(c.name) + ": framework text differs from its input").c_str());
    } else if (c.text != bare) {
        state.SkipWithError((std::string(c.name) + ": bare text differs from its input").c_str());
    }
}

template <class Model>
void PerMessage(benchmark::State& state, const Case& c) {
    char frameworkOut[kBufferSize] = {};
    char bareOut[kBufferSize] = {};
    const int length = static_cast<int>(c.text.size());
    RunPaired(
        state,
        [&] {
            Model model;
            bool ok = model.FromJsonString(c.text.c_str(), length);
            int written = model.ToJsonString(frameworkOut, sizeof frameworkOut);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        },
        [&] {
            int written = BareParseWrite(c.text, bareOut, sizeof bareOut);
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        });
    CheckEcho(state, c, frameworkOut, bareOut);
}

template <class Model>
void Reused(benchmark::State& state, const Case& c) {
    char frameworkOut[kBufferSize] = {};
    char bareOut[kBufferSize] = {};
    const int length = static_cast<int>(c.text.size());
    Model model;
    RunPaired(
        state,
        [&] {
            PrepareReuse(model);
            bool ok = model.FromJsonString(c.text.c_str(), length);
            int written = model.ToJsonString(frameworkOut, sizeof frameworkOut);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        },
        [&] {
            int written = BareParseWrite(c.text, bareOut, sizeof bareOut);
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        });
    CheckEcho(state, c, frameworkOut, bareOut);
}

// Parse alone: into a reused model, and into a document.
template <class Model>
void Parse(benchmark::State& state, const Case& c) {
    const int length = static_cast<int>(c.text.size());
    Model model;
    RunPaired(
        state,
        [&] {
            PrepareReuse(model);
            bool ok = model.FromJsonString(c.text.c_str(), length);
            benchmark::DoNotOptimize(ok);
            benchmark::ClobberMemory();
        },
        [&] {
            bool ok = BareParse(c.text);
            benchmark::DoNotOptimize(ok);
            benchmark::ClobberMemory();
        });
}

// Write alone: a filled model, and a parsed document.
template <class Model>
void Write(benchmark::State& state, const Case& c) {
    char frameworkOut[kBufferSize] = {};
    char bareOut[kBufferSize] = {};
    Model model;
    model.FromJsonString(c.text.c_str(), static_cast<int>(c.text.size()));
    alignas(16) char first[kFirstChunkSize];
    rapidjson::CrtAllocator base;
    Allocator allocator(first, sizeof first, kPoolChunkSize, &base);
    Document document(&allocator, kParseStackSize, &base);
    rapidjson::MemoryStream stream(c.text.data(), c.text.size());
    document.ParseStream<kParseFlags, rapidjson::UTF8<>>(stream);
    RunPaired(
        state,
        [&] {
            int written = model.ToJsonString(frameworkOut, sizeof frameworkOut);
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        },
        [&] {
            int written = BareWrite(document, bareOut, sizeof bareOut);
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        });
    CheckEcho(state, c, frameworkOut, bareOut);
}

using CaseFunction = void (*)(benchmark::State&, const Case&);

void Register(const char* kind, CaseFunction function, const Case& (*pick)()) {
    std::string name = std::string(kind) + "/" + pick().name;
    benchmark::RegisterBenchmark(
        name.c_str(), [function, pick](benchmark::State& state) { function(state, pick()); });
}

}  // namespace

int main(int argc, char** argv) {
    SetSystemLogEnabled(false);
    // The headline rows first: a model per message, as the service handles a set.
    Register("PerMessage", &PerMessage<SettingsModel>, &BenchCase);
    Register("PerMessage", &PerMessage<CommonSettingsModel>, &CommonCase);
    Register("PerMessage", &PerMessage<IncomingSettings>, &IncomingCase);
    Register("Reused", &Reused<SettingsModel>, &BenchCase);
    Register("Reused", &Reused<CommonSettingsModel>, &CommonCase);
    Register("Reused", &Reused<IncomingSettings>, &IncomingCase);
    Register("Parse", &Parse<SettingsModel>, &BenchCase);
    Register("Parse", &Parse<CommonSettingsModel>, &CommonCase);
    Register("Write", &Write<SettingsModel>, &BenchCase);
    Register("Write", &Write<CommonSettingsModel>, &CommonCase);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

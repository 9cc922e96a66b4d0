// Parse and write of a settings-sized model through the JSON framework, beside the same text
// through a bare RapidJSON document and writer.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "json/IntArray.h"
#include "json/JsonArray.h"
#include "json/JsonObject.h"

namespace {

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

// The framework: read the text into a model (its list emptied first, as owners do before a
// reload) and write the model into a caller buffer.
void BM_FrameworkParseWrite(benchmark::State& state) {
    SettingsModel model;
    char buffer[4096];
    for (auto _ : state) {
        for (JsonObject* item : model.allowed->items) {
            delete item;
        }
        model.allowed->items.clear();
        bool ok = model.FromJsonString(kSettingsText, -1);
        int written = model.ToJsonString(buffer, sizeof buffer);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    if (std::string(buffer) != kSettingsText) {
        state.SkipWithError("framework text differs from its input");
    }
}
BENCHMARK(BM_FrameworkParseWrite);

// The same with the model built for each message, as payload handlers do.
void BM_FrameworkBuildParseWrite(benchmark::State& state) {
    char buffer[4096];
    for (auto _ : state) {
        SettingsModel model;
        bool ok = model.FromJsonString(kSettingsText, -1);
        int written = model.ToJsonString(buffer, sizeof buffer);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameworkBuildParseWrite);

// Bare RapidJSON: DOM parse and compact write of the same text.
void BM_RapidJsonParseWrite(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(kSettingsText);
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        document.Accept(writer);
        benchmark::DoNotOptimize(text.GetString());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RapidJsonParseWrite);

// The two halves on their own, to see where the time goes.
void BM_FrameworkParse(benchmark::State& state) {
    SettingsModel model;
    for (auto _ : state) {
        for (JsonObject* item : model.allowed->items) {
            delete item;
        }
        model.allowed->items.clear();
        benchmark::DoNotOptimize(model.FromJsonString(kSettingsText, -1));
    }
}
BENCHMARK(BM_FrameworkParse);

void BM_FrameworkWrite(benchmark::State& state) {
    SettingsModel model;
    model.FromJsonString(kSettingsText, -1);
    char buffer[4096];
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.ToJsonString(buffer, sizeof buffer));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameworkWrite);

void BM_RapidJsonParse(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(kSettingsText);
        benchmark::DoNotOptimize(document.IsObject());
    }
}
BENCHMARK(BM_RapidJsonParse);

void BM_RapidJsonWrite(benchmark::State& state) {
    rapidjson::Document document;
    document.Parse(kSettingsText);
    for (auto _ : state) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        document.Accept(writer);
        benchmark::DoNotOptimize(text.GetString());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RapidJsonWrite);

}  // namespace

BENCHMARK_MAIN();

// Every reader of the audio, common and handset line records over one table of
// bad input: texts that are no JSON object, deep nesting, huge numbers, wrong types, invalid UTF-8
// and very long tables. Nothing may crash (the suite runs under the sanitizers), and the writers
// must still give JSON afterwards.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <string>
#include <vector>

#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/converters/ApiNotifyAudioSettings.h"
#include "api/converters/ApiRtspAudioSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/HttpTypes.h"
#include "storage/MainSettingsRecord.h"
#include "tests/api_converters/BadInputTexts.h"

namespace {

using namespace bad_input;
using rapidjson::Document;
using rapidjson::Value;

// The handset line readers also take tables: 2000 cells in each.
std::vector<std::string> BadTexts() {
    // The generic texts are built around the volume key. The two added below suit the handset line
    // readers: flat tables as the broker sends them, then the nested tables of the REST form.
    std::vector<std::string> texts = GenericBadTexts("volume");
    texts.push_back("{\"hundred1\":" + LongArray(2000, "1") +
                    ",\"digitHandset\":" + LongArray(2000, "2") + ",\"kkmtype\":1}");
    texts.push_back("{\"kkm_addressing\":{\"kkm_1\":{\"e0\":" + LongArray(2000, "3") +
                    "}},\"digit_addressing\":{\"1\":" + LongArray(2000, "4") + "}}");
    return texts;
}

// One row of the test. The good text is read as it stands and is also the base from which Variants
// makes damaged copies, so it should hold as many of the reader's keys as possible. The read
// function does its own checks on what the writers give afterwards.
struct Reader {
    const char* name;
    std::string good;
    std::function<void(const std::string&)> read;
};

// An empty text is a parse error for RapidJSON, so an empty result counts as no JSON here.
// Builders that answer a refusal with an empty payload are therefore checked with payload.empty()
// first.
bool IsJson(const std::string& text) {
    return !Document().Parse(text.c_str()).HasParseError();
}

// The quotes are escaped twice, once for C++ and once for JSON, because this text is placed inside
// a JSON string. After the outer parse it reads {"s8CngMode":1,...}, an object of its own. The
// opening and closing quotes of the string come from the caller.
const char kParamLine[] =
    "{\\\"s8CngMode\\\":1,\\\"s8NearAllPassEnergy\\\":1,\\\"s8NearCleanSupEnergy\\\":1,"
    "\\\"s16DTHnlSortQTh\\\":16384,\\\"s16EchoBandLow\\\":10,\\\"s16EchoBandHigh\\\":41,"
    "\\\"s16EchoBandLow2\\\":47,\\\"s16EchoBandHigh2\\\":63,\\\"s16ERLBand\\\":[4,6,36,49,50,51],"
    "\\\"s16ERL\\\":[7,10,16,10,18,18,18],\\\"s16VioceProtectFreqL\\\":3,"
    "\\\"s16VioceProtectFreqL1\\\":6}";

// Gives ten rows e0 to e9 of ten cells, each holding start + 10 * r + c. With start 1, row e0 runs
// from 1 to 10 and row e9 from 91 to 100, so no number occurs twice.
std::string HundredRows(int start) {
    std::string out = "{";
    for (int r = 0; r < 10; ++r) {
        out += (r ? ",\"e" : "\"e") + std::to_string(r) + "\":[";
        for (int c = 0; c < 10; ++c) {
            out += (c ? "," : "") + std::to_string(start + 10 * r + c);
        }
        out += "]";
    }
    return out + "}";
}

// Shared by the two REST readers of the handset line. The result of the read is dropped on
// purpose: the writers must give JSON from whatever state a refused body leaves in the record.
void ReadUkdRest(const std::string& text) {
    ApiUkdSettings record;
    record.FromRestJson(text);
    EXPECT_TRUE(IsJson(record.ToRestJson(false)));
    EXPECT_TRUE(IsJson(record.ToMqttJson()));
}

std::vector<Reader> Readers() {
    const std::string system = std::string(
                                   "{\"volume\":9,\"auto_mic_gain_enabled\":true,"
                                   "\"active_noise_reduction_enabled\":false,\"mic_sensitivity\":5,"
                                   "\"vqe_mode\":1,\"echo_mode\":2,\"echo_param_line\":\"") +
                               kParamLine + "\"}";
    // Left open with a trailing comma, so that it can be finished in two ways: with the explicit
    // tables or with a first and last location. Both forms must carry the same scalar keys.
    const std::string ukdScalars =
        "{\"mode\":\"analog\",\"kkmtype\":\"km100-7.1\",\"analog_line_voltage_idle\":1,"
        "\"analog_line_voltage_lifted\":2,\"analog_line_voltage_button_pressed\":3,"
        "\"digi_line_voltage_lifted\":10,\"digi_line_timings_start_ms\":10,"
        "\"digi_line_timings_stop_ms\":3000,\"digi_line_timings_count_pulse0_us\":2,"
        "\"digi_line_timings_count_pulse1_us\":40000,\"digi_line_timings_button_press_pulse_ms\":1,"
        "\"kkm_timings_start_ms\":10,\"kkm_timings_stop_ms\":3000,"
        "\"kkm_timings_count_pulse0_us\":2,\"kkm_timings_count_pulse1_us\":40000,"
        "\"ring_volume\":2,\"ring_type\":1,";
    const std::string ukdTables =
        ukdScalars + "\"kkm_addressing\":{\"kkm_1\":" + HundredRows(1) +
        "},\"digit_addressing\":{\"1\":[1,2,3,4,5,6,7,8,9,10],\"2\":[11,12,13,14,15,16,17,18,"
        "19,20,21]}}";
    const std::string ukdRange = ukdScalars + "\"first_location_id\":1,\"last_location_id\":2}";
    return {
        {"system audio broker",
         std::string("{\"volume\":1,\"mic\":2,\"VQEMode\":0,\"AutoMicGain\":true,\"anr\":false,"
                     "\"EchoMode\":1,\"EchoParamLine\":\"") +
             kParamLine + "\",\"SampleRate\":16000}",
         [](const std::string& text) {
             ApiSystemAudioSettings record;
             record.FromMqttJson(text);
             EXPECT_TRUE(IsJson(record.ToRestJson()));
             HttpResponse reply;
             // The payload builder may refuse the values it finds, and then the payload is empty.
             // What it must not do is return broken text, so both outcomes pass.
             const std::string payload = MakeSystemAudioSettingsPayload(record, reply);
             EXPECT_TRUE(payload.empty() || IsJson(payload)) << payload;
         }},
        {"system audio REST", system,
         [](const std::string& text) {
             ApiSystemAudioSettings record;
             // Zeroed because the merges below run even when the parse has refused the text, and
             // they read the block in any case.
             SystemAudioBlock block{};
             HttpResponse reply;
             // The reply status is not looked at: the point is that the whole route, from parse
             // through both merges to the payload, holds up with values that a real request would
             // have been stopped for.
             ParseSystemAudioBlock(record, text, block, reply);
             ApiAudioAppSettings app;
             record.MergeSipMicLevel(block, app);
             record.MergeAnalogMicLevel(block, app);
             EXPECT_TRUE(IsJson(record.ToRestJson()));
             MakeAudioAppSettingsPayload(app, reply);
         }},
        {"app audio broker",
         "{\"sipMic\":1,\"sipVolume\":2,\"ukdMic\":3,\"ukdVolume\":4,\"webrtcMic\":5,"
         "\"sipIncomingVolume\":6,\"sipProxyVolume\":7,\"ignoreCustomUkdAudioSettings\":true}",
         [](const std::string& text) {
             ApiAudioAppSettings record;
             record.FromMqttJson(text);
             EXPECT_TRUE(IsJson(record.SipToRestJson()));
             EXPECT_TRUE(IsJson(record.AnalogToRestJson()));
             HttpResponse reply;
             const std::string payload = MakeAudioAppSettingsPayload(record, reply);
             EXPECT_TRUE(payload.empty() || IsJson(payload)) << payload;
         }},
        {"app audio REST",
         "{\"sip_mic_sensitivity\":1,\"sip_volume\":2,\"sip_incoming_volume\":3,"
         "\"analog_mic_sensitivity\":4,\"analog_volume\":5,\"proxy_handset_speaker_volume\":6,"
         "\"ignore_custom_analog_audio_settings\":true,\"webrtc_mic_sensitivity\":7}",
         [](const std::string& text) {
             // One record takes the text through three readers in turn, so each starts from what
             // the one before left behind, accepted or not.
             ApiAudioAppSettings record;
             ParseSipAudioBlock(record, text);
             ParseAnalogAudioBlock(record, text);
             record.WebrtcFromRestJson(text);
             EXPECT_TRUE(IsJson(record.WebrtcToRestJson()));
         }},
        {"RTSP and notify",
         "{\"codec\":1,\"mic\":2,\"mic_sensitivity\":3,\"volume\":4,"
         "\"enableEndConversationSound\":true}",
         [](const std::string& text) {
             // The good text mixes the broker's mic with the REST form's mic_sensitivity and adds
             // the notification volume, so one text reaches the three readers in this row. The
             // REST read runs on top of the broker read in the same record.
             ApiRtspAudioSettings rtsp;
             rtsp.FromMqttJson(text);
             HttpResponse reply;
             rtsp.FromRestJson(text, reply);
             EXPECT_TRUE(IsJson(rtsp.ToRestJson()));
             EXPECT_TRUE(IsJson(rtsp.ToMqttJson()));
             ApiNotifyAudioSettings notify;
             notify.FromMqttJson(text);
             // Only called, not checked, since a bad text can leave a level on either side of the
             // limit.
             IsAudioLevelValid(notify.volume);
             EXPECT_TRUE(IsJson(notify.ToMqttJson()));
         }},
        {"common broker",
         "{\"enteredNumberTimeoutSecs\":5,\"backlightPeriodSecs\":30,"
         "\"ringingDurationMaxSecs\":60,\"callDurationMaxSecs\":120,\"sosButtonEnable\":true,"
         "\"conciergeButtonEnable\":false,\"sosNumber\":\"SOS\",\"conciergeNumber\":\"\","
         "\"buzzerEnabled\":true,\"logBufSize\":100,\"discreteInputForOutsideButton\":-1,"
         "\"outsideButtonNumber\":\"\",\"dtmfCodeLen\":1,\"dtmfCode1\":\"1\",\"dtmfCode2\":\"2\","
         "\"dtmfCode3\":\"3\",\"dtmfOutCode\":\"#\",\"internalDtmfEnabled\":false,"
         "\"dtmfOutMode\":2,\"accelerometerSensitivity\":7,\"onvifEnabled\":true,"
         "\"lightSensorModeEnable\":false,\"backlightDayBrightness\":200,"
         "\"backlightNightBrightness\":300,\"backlightIncreaseBrightness\":4,"
         "\"keepAnalogCalling\":true,\"ignoreEarlyMedia\":false,\"callCancelType\":3,"
         "\"conferenceType\":2,\"outputsSet\":5,\"useDifferentCallPicture\":true,"
         "\"useGateMode\":false}",
         [](const std::string& text) {
             ApiCommonSettings record;
             record.FromMqttJson(text);
             EXPECT_TRUE(IsJson(record.ToMqttJson()));
             CommonBlock block{};
             // The conversion may refuse the record, so its result is dropped; the call is here to
             // run it over values that came from bad input.
             record.ToStruct(block);
         }},
        {"handset line broker",
         "{\"mode\":1,\"kkmtype\":2,\"analogLineVoltageIdle\":1,\"analogLineVoltageLifted\":2,"
         "\"analogLineVoltageButtonPressed\":3,\"digiLineVoltageLifted\":4,"
         "\"digiLineTimingsStartMs\":10,\"digiLineTimingsStopMs\":10,"
         "\"digiLineTimingsCountPulse0Us\":2,\"digiLineTimingsCountPulse1Us\":2,"
         "\"digiLineTimingsButtonPressPulseMs\":1,\"kkmTimingsStartMs\":10,"
         "\"kkmTimingsStopMs\":10,\"kkmTimingsCountPulse0Us\":2,\"kkmTimingsCountPulse1Us\":2,"
         "\"ringVolume\":1,\"ringType\":1,\"hundred1\":[1,2,3],\"hundred2\":[4],"
         "\"hundred3\":[9],\"digitHandset\":[5,6]}",
         [](const std::string& text) {
             // Here the tables are flat arrays, unlike the nested rows of the REST form. The
             // record is written in both REST variants, since they take different paths through
             // the tables.
             ApiUkdSettings record;
             record.FromMqttJson(text);
             EXPECT_TRUE(IsJson(record.ToMqttJson()));
             EXPECT_TRUE(IsJson(record.ToRestJson(false)));
             EXPECT_TRUE(IsJson(record.ToRestJson(true)));
         }},
        {"handset line REST tables", ukdTables, ReadUkdRest},
        {"handset line REST range", ukdRange, ReadUkdRest},
    };
}

}  // namespace

// Each reader takes its good text first, then the common table of bad texts, then the damaged
// variants of its own good text. The order lets a failure on valid input show before the bad input
// adds its own.
TEST(AudioCommonUkdBadInput, EveryReaderSurvivesTheTable) {
    for (const Reader& reader : Readers()) {
        reader.read(reader.good);
        for (const std::string& text : BadTexts()) {
            reader.read(text);
        }
        for (const std::string& text : Variants(reader.good)) {
            reader.read(text);
        }
        // HasFailure covers the whole test so far and stays set after the first failure. Later
        // readers are then reported too, so the first name printed is the one to look at.
        EXPECT_FALSE(::testing::Test::HasFailure()) << reader.name;
    }
}

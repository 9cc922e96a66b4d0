// The four audio records: the system block and its checks, the merge of a system block into the
// application levels, the application payload, the RTSP form and the level check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiNotifyAudioSettings.h"
#include "api/converters/ApiRtspAudioSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "json/JsonText.h"
#include "shared/settings/ParametersModel.h"
#include "storage/MainSettingsRecord.h"

namespace {

// A model with its default values, written as JSON. Built from the model and not typed in, so it
// keeps passing the parameter check when fields are added.
std::string ValidParamLine() {
    ParametersModel model;
    return JsonText(model);
}

// Builds a REST body with the system keys in the order in which the record writes them; the round
// trip test compares whole texts and depends on it. The line is passed unescaped, as AddString
// does the quoting.
std::string SystemBlock(const std::string& line, int mic = 5, const std::string& extra = "") {
    JsonStringBuilder json;
    json.AddInt("volume", 9)
        .AddBool("auto_mic_gain_enabled", true)
        .AddBool("active_noise_reduction_enabled", false)
        .AddInt("mic_sensitivity", mic)
        .AddInt("vqe_mode", 1)
        .AddInt("echo_mode", 2)
        .AddString("echo_param_line", line);
    std::string text = json.Finish();
    if (!extra.empty()) {
        // Puts the extra members in front of the closing brace, the last character. The comma is
        // added here, so extra must start with a key and have no braces.
        text.insert(text.size() - 1, "," + extra);
    }
    return text;
}

// Both key lists come without braces, so that they can be appended to a system block or wrapped
// into a body of their own.
const char kSipKeys[] = R"("sip_mic_sensitivity":3,"sip_volume":4,"sip_incoming_volume":5)";
const char kAnalogKeys[] =
    R"("analog_mic_sensitivity":3,"analog_volume":4,"proxy_handset_speaker_volume":5,)"
    R"("ignore_custom_analog_audio_settings":true)";

// Goes through the broker reader, so the record is filled as it would be from a published section.
// The other levels run from 1 to 5 and are all different, which makes a swapped field visible.
ApiAudioAppSettings CachedApp(int ukdMic, int sipMic) {
    ApiAudioAppSettings app;
    app.FromMqttJson(R"({"sipMic":)" + std::to_string(sipMic) + R"(,"sipVolume":1,"ukdMic":)" +
                     std::to_string(ukdMic) +
                     R"(,"ukdVolume":2,"webrtcMic":3,"sipIncomingVolume":4,)"
                     R"("sipProxyVolume":5,"ignoreCustomUkdAudioSettings":false})");
    return app;
}

}  // namespace

TEST(SystemAudioSettings, RestFormRoundTripsAndKeepsTheDefaultRate) {
    ApiSystemAudioSettings record;
    // The record itself accepts a line like {"a":1}; whether it is a real parameter set is checked
    // only by ParseSystemAudioBlock.
    ASSERT_TRUE(record.FromRestJson(SystemBlock("{\"a\":1}")));
    // The REST form has no sample rate, so the value comes from the record's default.
    EXPECT_EQ(16000, record.sampleRate);
    EXPECT_EQ(SystemBlock("{\"a\":1}"), record.ToRestJson());
    ApiSystemAudioSettings missing;
    EXPECT_FALSE(missing.FromRestJson(R"({"volume":1,"auto_mic_gain_enabled":1})"));
}

TEST(SystemAudioSettings, BlockClassificationAndChecks) {
    const std::string line = ValidParamLine();
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;
    };
    std::string longLine = line;
    // The padding key goes in right after the opening brace. Its fixed text takes 9 bytes, seven
    // for the key with its quotes and two for the closing quote and comma, so 1024 - size - 9
    // filler characters give exactly 1024.
    longLine.insert(1, "\"pad\":\"" + std::string(1024 - line.size() - 9, 'x') + "\",");
    ASSERT_EQ(1024u, longLine.size());
    // Status 204 means an accepted system block. Status 100 comes with no error text and means the
    // body is not a system block alone, so it is not a refusal. A wrong value gives 400 and a line
    // that is too long gives 500, each with its own message.
    const Case cases[] = {
        {"system keys alone", SystemBlock(line), 204, ""},
        {"with the SIP keys too", SystemBlock(line, 5, kSipKeys), 100, ""},
        {"with the analog keys too", SystemBlock(line, 5, kAnalogKeys), 100, ""},
        {"SIP keys alone", std::string("{") + kSipKeys + "}", 100, ""},
        {"backslashes removed before the check",
         SystemBlock(std::string("\\") + line.substr(0, 5) + "\\" + line.substr(5)), 204, ""},
        {"line of 1024 bytes", SystemBlock(longLine), 500,
         R"({"error":{"message":"Error in internal HTTP request","code":4}})"},
        {"not a parameter set", SystemBlock("{\"s8CngMode\":\"x\"}"), 400,
         R"({"error":{"message":"Wrong param line in 'echo_param_line'","code":48}})"},
        {"mic out of range", SystemBlock(line, 16), 400,
         R"({"error":{"message":"Wrong parameters, 'mic_sensitivity'","code":1}})"},
    };
    for (const Case& c : cases) {
        ApiSystemAudioSettings record;
        SystemAudioBlock block{};
        HttpResponse reply;
        ParseSystemAudioBlock(record, c.body, block, reply);
        EXPECT_EQ(c.status, reply.status) << c.name;
        EXPECT_EQ(c.error, reply.BodyText()) << c.name;
        // The block is examined only after an accepted parse. The backslash row must end up with
        // the same line as the plain one, since the two strays are removed before the line is
        // stored.
        if (c.status == 204) {
            EXPECT_EQ(line, std::string(block.EchoParamLine)) << c.name;
            EXPECT_EQ(5, block.mic) << c.name;
        }
    }
    // A body with a whole system block and a whole SIP block is no SIP block either.
    ApiAudioAppSettings app;
    // Together with the table above, this shows that a mixed body is claimed by neither side,
    // while each key set alone is taken by its own parser.
    EXPECT_FALSE(ParseSipAudioBlock(app, SystemBlock(line, 5, kSipKeys)));
    EXPECT_TRUE(ParseSipAudioBlock(app, std::string("{") + kSipKeys + "}"));
    EXPECT_TRUE(ParseAnalogAudioBlock(app, std::string("{") + kAnalogKeys + "}"));
    EXPECT_FALSE(ParseAnalogAudioBlock(app, std::string("{") + kSipKeys + "}"));
}

TEST(SystemAudioSettings, PayloadChecksTheCachedRateAndIsNeverCut) {
    const std::string line = ValidParamLine();
    struct Case {
        int rate;
        int status;
    };
    // The rate is written straight into the record, since no REST body can set it. 65500 passes
    // while 48000 does not, so the check is not a plain upper limit. A refused rate leaves the
    // payload empty.
    for (const Case& c : {Case{48000, 400}, Case{65500, 204}, Case{16000, 204}}) {
        ApiSystemAudioSettings record;
        ASSERT_TRUE(record.FromRestJson(SystemBlock(line)));
        record.sampleRate = c.rate;
        HttpResponse reply;
        std::string payload = MakeSystemAudioSettingsPayload(record, reply);
        EXPECT_EQ(c.status, reply.status) << c.rate;
        EXPECT_EQ(c.status == 204, !payload.empty()) << c.rate;
    }
    // A record from REST alone sends the default rate; a 1023-byte line makes a longer payload
    // that arrives whole.
    std::string longLine = line;
    // The same padding as above, but one byte shorter, for the longest line tried here that must
    // go through.
    longLine.insert(1, "\"pad\":\"" + std::string(1023 - line.size() - 9, 'x') + "\",");
    ASSERT_EQ(1023u, longLine.size());
    ApiSystemAudioSettings record;
    ASSERT_TRUE(record.FromRestJson(SystemBlock(longLine)));
    HttpResponse reply;
    std::string payload = MakeSystemAudioSettingsPayload(record, reply);
    ASSERT_EQ(204, reply.status);
    RequestParams sent(payload);
    int32_t rate = 0;
    std::string sentLine;
    EXPECT_TRUE(sent.GetInt("SampleRate", rate));
    EXPECT_EQ(16000, rate);
    EXPECT_TRUE(sent.GetString("EchoParamLine", sentLine));
    // Reading the line back from the payload and comparing all of it proves that nothing was cut
    // off on the way, which a look at the length alone would not.
    EXPECT_EQ(longLine, sentLine);
    EXPECT_EQ(0u, payload.find(R"({"volume":9,"mic":5,"VQEMode":1,"EchoMode":2,)"));
}

TEST(SystemAudioSettings, MergeRule) {
    struct Case {
        bool sipRoute;
        int blockMic;
        int otherMic;
        int mic, sipMic, ukdMic;
    };
    // The system mic becomes the larger of the two levels, and each side is scaled so that the
    // larger one reaches 15: for 10 and 4 that gives 15 and 4 * 15 / 10 = 6. When both are 0 there
    // is nothing to divide by, and the expected result on both routes is 15 for SIP and 0 for
    // analog.
    const Case cases[] = {
        {true, 10, 4, 10, 15, 6}, {true, 5, 6, 6, 12, 15},  // 12.5 rounds down
        {true, 0, 0, 0, 15, 0},   {false, 10, 4, 10, 6, 15}, {false, 5, 6, 6, 15, 12},
        {false, 0, 0, 0, 15, 0},  {true, 15, 1, 15, 15, 1},
    };
    for (const Case& c : cases) {
        ApiSystemAudioSettings record;
        record.sampleRate = 44100;
        record.volume = 3;
        // The other side's level is put in the cache and the requesting side's is set to 0, so the
        // expected level for the requesting side can come only from the block.
        ApiAudioAppSettings app = c.sipRoute ? CachedApp(c.otherMic, 0) : CachedApp(0, c.otherMic);
        SystemAudioBlock block{};
        block.mic = c.blockMic;
        block.volume = 7;
        block.anr = 1;
        block.VQEMode = 2;
        std::strcpy(block.EchoParamLine, "{}");
        if (c.sipRoute) {
            record.MergeSipMicLevel(block, app);
        } else {
            record.MergeAnalogMicLevel(block, app);
        }
        std::string name = (c.sipRoute ? "sip " : "analog ") + std::to_string(c.blockMic);
        EXPECT_EQ(c.mic, record.mic) << name;
        EXPECT_EQ(c.sipMic, app.sipMic) << name;
        // WebRTC has no level of its own in the merge and takes the SIP level on both routes,
        // replacing the 3 from the cache.
        EXPECT_EQ(c.sipMic, app.webrtcMic) << name;
        EXPECT_EQ(c.ukdMic, app.ukdMic) << name;
        // The system volume and the handset speaker go to 15, while the block's volume of 7 is
        // passed on to the incoming volume and to the volume of the side that sent the request.
        EXPECT_EQ(15, record.volume) << name;
        EXPECT_EQ(15, app.sipProxyVolume) << name;
        EXPECT_EQ(7, app.sipIncomingVolume) << name;
        EXPECT_EQ(7, c.sipRoute ? app.sipVolume : app.ukdVolume) << name;
        // The sample rate is no part of the block's REST form and must keep its cached value.
        EXPECT_EQ(44100, record.sampleRate) << name;
        EXPECT_TRUE(record.anr) << name;
        EXPECT_EQ(2, record.vqeMode) << name;
        EXPECT_EQ("{}", record.echoParamLine) << name;
    }
}

TEST(AudioAppSettings, PayloadCarriesNineKeysAndChecksLevels) {
    ApiAudioAppSettings app = CachedApp(6, 7);
    HttpResponse reply;
    // The last key was not in the cached text, so it is sent as 0. The whole text is compared,
    // which also fixes the order of the keys.
    EXPECT_EQ(R"({"sipMic":7,"sipVolume":1,"ukdMic":6,"ukdVolume":2,"webrtcMic":3,)"
              R"("sipIncomingVolume":4,"sipProxyVolume":5,"ignoreCustomUkdAudioSettings":false,)"
              R"("ukdEchoCompensation":0})",
              MakeAudioAppSettingsPayload(app, reply));
    EXPECT_EQ(204, reply.status);
    // One level above 15 is enough to refuse the whole payload. The REST writers below do not
    // check levels and still answer from the same record.
    app.webrtcMic = 16;
    EXPECT_EQ("", MakeAudioAppSettingsPayload(app, reply));
    EXPECT_EQ(400, reply.status);
    EXPECT_EQ(R"({"sip_mic_sensitivity":7,"sip_volume":1,"sip_incoming_volume":4})",
              app.SipToRestJson());
    EXPECT_EQ(R"({"analog_mic_sensitivity":6,"analog_volume":2,"proxy_handset_speaker_volume":5,)"
              R"("ignore_custom_analog_audio_settings":false})",
              app.AnalogToRestJson());
    EXPECT_TRUE(app.WebrtcFromRestJson(R"({"webrtc_mic_sensitivity":9})"));
    EXPECT_EQ(R"({"webrtc_mic_sensitivity":9})", app.WebrtcToRestJson());
    // A number in quotes is refused and not converted.
    EXPECT_FALSE(app.WebrtcFromRestJson(R"({"webrtc_mic_sensitivity":"9"})"));
}

// The echo compensation is no REST value: the payload carries it as the intercom published it.
TEST(AudioAppSettings, PayloadKeepsThePublishedEchoCompensation) {
    // Left without its closing brace, so that each row can append its member, starting with a
    // comma, or nothing.
    const std::string levels =
        R"({"sipMic":7,"sipVolume":1,"ukdMic":6,"ukdVolume":2,"webrtcMic":3,"sipIncomingVolume":4,)"
        R"("sipProxyVolume":5,"ignoreCustomUkdAudioSettings":false)";
    // A missing member counts as 0 and keeps the record valid, while a string makes it invalid.
    // Numbers outside the byte still read as valid and are refused only when the payload is built.
    // 319 is 256 + 63, so wrapping would turn it into the 63 of the first row.
    const struct {
        const char* echo;  // the member as published, "" for none
        bool valid;
        int status;
        const char* sent;  // the payload's member
    } cases[] = {
        {R"(,"ukdEchoCompensation":63)", true, 204, R"("ukdEchoCompensation":63})"},
        {R"(,"ukdEchoCompensation":127)", true, 204, R"("ukdEchoCompensation":127})"},
        {"", true, 204, R"("ukdEchoCompensation":0})"},
        {R"(,"ukdEchoCompensation":"63")", false, 0, nullptr},
        // Outside the byte it is refused, never wrapped into it.
        {R"(,"ukdEchoCompensation":319)", true, 400, nullptr},
        {R"(,"ukdEchoCompensation":-1)", true, 400, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echo);
        ApiAudioAppSettings app;
        app.FromMqttJson(levels + c.echo + "}");
        EXPECT_EQ(c.valid, app.IsValid());
        // Nothing is built from an invalid record, so the status in that row is not compared.
        if (!c.valid) {
            continue;
        }
        // A route's own keys change the levels, never the echo compensation.
        ASSERT_TRUE(app.WebrtcFromRestJson(R"({"webrtc_mic_sensitivity":9})"));
        HttpResponse reply;
        const std::string payload = MakeAudioAppSettingsPayload(app, reply);
        EXPECT_EQ(c.status, reply.status);
        if (c.sent != nullptr) {
            EXPECT_NE(std::string::npos, payload.find(R"("webrtcMic":9)")) << payload;
            EXPECT_NE(std::string::npos, payload.find(c.sent)) << payload;
        } else {
            EXPECT_EQ("", payload);
        }
    }
}

TEST(RtspAudioSettings, RestFormChecks) {
    // Builds the expected error text around the key that is to blame, so a row has to name only
    // the key.
    const auto wrong = [](const char* key) {
        return std::string(R"({"error":{"message":"Wrong parameters, ')") + key +
               R"('","code":1}})";
    };
    struct Case {
        const char* body;
        bool accepted;
        std::string error;
    };
    // Either key alone is enough, with codec from 0 to 5 and mic_sensitivity from 0 to 15. An
    // empty object is blamed on codec. Text that is no JSON object gets the format error with code
    // 26 instead of the parameter error with code 1.
    const Case cases[] = {
        {R"({"codec":5})", true, ""},
        {R"({"mic_sensitivity":15})", true, ""},
        {R"({"codec":0,"mic_sensitivity":0})", true, ""},
        {R"({"codec":6})", false, wrong("codec")},
        {R"({"codec":-1})", false, wrong("codec")},
        {R"({"mic_sensitivity":16})", false, wrong("mic_sensitivity")},
        {R"({"codec":"5"})", false, wrong("codec")},
        {R"({})", false, wrong("codec")},
        {"x", false, R"({"error":{"message":"Wrong JSON format","code":26}})"},
        {"[1]", false, R"({"error":{"message":"Wrong JSON format","code":26}})"},
    };
    for (const Case& c : cases) {
        ApiRtspAudioSettings record;
        HttpResponse reply;
        EXPECT_EQ(c.accepted, record.FromRestJson(c.body, reply)) << c.body;
        if (!c.accepted) {
            EXPECT_EQ(400, reply.status) << c.body;
            EXPECT_EQ(c.error, reply.BodyText()) << c.body;
        }
    }
    ApiRtspAudioSettings record;
    // The broker calls the level mic and the REST form calls it mic_sensitivity; this pair of
    // calls checks the renaming.
    record.FromMqttJson(R"({"codec":2,"mic":11})");
    EXPECT_EQ(R"({"codec":2,"mic_sensitivity":11})", record.ToRestJson());
}

TEST(NotifyAudioSettings, LevelCheckTakesNegativesAsLarge) {
    EXPECT_TRUE(IsAudioLevelValid(0));
    EXPECT_TRUE(IsAudioLevelValid(15));
    EXPECT_FALSE(IsAudioLevelValid(16));
    // A negative level has to fail like one above 15, so that the check needs no separate test for
    // it by the caller.
    EXPECT_FALSE(IsAudioLevelValid(-1));
}

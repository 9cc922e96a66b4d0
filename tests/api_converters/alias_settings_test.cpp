// An apartment's line settings: raw units on the broker both ways, the checks, the two REST
// readers with their error replies, and the reset flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAliasSettings.h"
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

// Checks an apartment's line settings on their way between the broker's raw units, the volts held
// in the record and the REST form. GoodSet is a valid set that most tests start from, so a single
// changed field explains a refusal. The tests cover the conversion, the defaults taken from the
// line and audio sections, the bounds, and the two REST readers: the one for a new alias answers
// 201, the one that fills up from a stored set answers 204, and both answer 400 on a bad body.
ApiAliasSettings GoodSet() {
    ApiAliasSettings s("12");
    s.rt = 1;
    s.rv = 6;
    s.ai = 0;
    s.al = 4;
    s.ab = 12;
    s.dl = 12;
    s.um = 0;
    s.uv = 15;
    s.pv = 15;
    return s;
}

// The call type matters to the REST readers: the tests use 1 and 5 for an apartment with a handset
// line and 0 for one without, whose body is not read.
ApiAlias Apartment(int32_t callType) {
    ApiAlias alias;
    alias.key = "12";
    alias.callType = callType;
    return alias;
}

TEST(AliasSettingsTest, BrokerItemInRawUnitsAndBack) {
    ApiAliasSettings s = GoodSet();
    s.ai = 5.0f;
    // One volt is about 283.85 raw units and the fraction is dropped: 5 V is 1419.3 and is sent as
    // 1419, 4 V is 1135.4 and 12 V is 3406.2.
    EXPECT_EQ(R"({"k":"12","rt":1,"rv":6,"ai":1419,"al":1135,"ab":3406,"dl":3406,"um":0,"uv":15,)"
              R"("pv":15})",
              s.ToMqttJson());

    // Every raw value the line uses comes back unchanged from a read and a write.
    for (uint32_t raw = 0; raw <= 4095; ++raw) {
        ApiAliasSettings read;
        const std::string item = R"({"k":"1","rt":0,"rv":0,"ai":)" + std::to_string(raw) +
                                 R"(,"al":0,"ab":0,"dl":0,"um":0,"uv":0,"pv":0})";
        ASSERT_TRUE(read.FromMqttJson(item));
        // Volts are held as float and cut when turned back into raw units, so a value landing
        // slightly below its unit would come back one lower. That is why the full range is tried
        // and not a few samples.
        ASSERT_EQ(raw, VoltsToRawUnits(read.ai)) << raw;
    }
    ApiAliasSettings read;
    // Raw values are cleaned up while reading: the fraction of 286.9 is cut to 286, and -3 is
    // raised to 0.
    ASSERT_TRUE(read.FromMqttJson(
        R"({"k":"1","rt":0,"rv":0,"ai":286,"al":286.9,"ab":-3,"dl":0,"um":0,"uv":0,"pv":0})"));
    EXPECT_NE(std::string::npos, read.ToMqttJson().find(R"("ai":286,"al":286,"ab":0,)"))
        << read.ToMqttJson();

    // A missing member stops the read there; those before it keep their new values.
    ApiAliasSettings partial;
    // "rv" given as text counts as missing, so the read ends there and "ai" is never reached.
    // After a false result the record is a mix of new and old values and should not be used as a
    // whole.
    EXPECT_FALSE(partial.FromMqttJson(R"({"k":"9","rt":2,"rv":"3","ai":1})"));
    EXPECT_EQ("9", partial.k);
    EXPECT_EQ(2, partial.rt);
    EXPECT_EQ(0, partial.rv);
    for (const char* bad : {"", "[]", "null", "{\"k\":1}", "not json"}) {
        ApiAliasSettings r;
        EXPECT_FALSE(r.FromMqttJson(bad)) << bad;
    }
}

TEST(AliasSettingsTest, DefaultsComeFromTheLineAndAudioSections) {
    ApiUkdSettings line;
    line.ringType = 2;
    line.ringVolume = 5;
    // The line section holds raw units while the record holds volts, so SetLineDefaults has to
    // convert; writing the record gives back the same raw numbers.
    line.analogLineVoltageIdle = 531;
    line.analogLineVoltageLifted = 1084;
    line.analogLineVoltageButtonPressed = 1577;
    line.digiLineVoltageLifted = 286;
    ApiAudioAppSettings audio;
    // The microphone and volume levels are taken over without conversion: ukdMic goes to "um",
    // ukdVolume to "uv" and sipProxyVolume to "pv".
    audio.ukdMic = 4;
    audio.ukdVolume = 11;
    audio.sipProxyVolume = 9;
    ApiAliasSettings s("7");
    s.SetLineDefaults(line);
    s.SetAudioDefaults(audio);
    EXPECT_EQ(R"({"k":"7","rt":2,"rv":5,"ai":531,"al":1084,"ab":1577,"dl":286,"um":4,"uv":11,)"
              R"("pv":9})",
              s.ToMqttJson());
    // Two decimals are kept where they lead back to the same raw value: 3.82 V is 1084.3, cut to
    // 1084. For 1577 they would not, as 5.56 V is 1578.2, so 5.556 is written.
    JsonStringBuilder json;
    s.ToRestJson(json);
    // Where two decimals would come back one raw unit lower (1.87 V is 530.8), three are shown.
    EXPECT_EQ(R"({"ring_type":2,"ring_volume":5,"analog_line_voltage_idle":1.871,)"
              R"("analog_line_voltage_lifted":3.82,"analog_line_voltage_button_pressed":5.556,)"
              R"("digi_line_voltage_lifted":1.01,"analog_mic_sensitivity":4,"analog_volume":11,)"
              R"("proxy_handset_speaker_volume":9})",
              json.Finish());
}

TEST(AliasSettingsTest, ValidationBounds) {
    // The unchanged set has to pass first, otherwise the refusals in the table would prove nothing
    // about the changed field.
    EXPECT_TRUE(GoodSet().Validate());
    // GoodSet already sits on several upper bounds, 6 for rv and 15 for uv and pv, so the table
    // tries the next value up. The voltages have to rise from ai over al to ab by at least one raw
    // unit: 0.001 V is only 0.28 of a unit, so ai and al would both be sent as 0.
    const struct {
        const char* what;
        void (*change)(ApiAliasSettings&);
        bool valid;
    } cases[] = {
        {"ai equal to al", [](ApiAliasSettings& s) { s.ai = s.al; }, false},
        // The line section's bound: 4095 raw units (14.42 V), not 12 V.
        {"ab 12.01", [](ApiAliasSettings& s) { s.ab = 12.01f; }, true},
        {"ab 14.43", [](ApiAliasSettings& s) { s.ab = 14.43f; }, false},
        {"ab below al", [](ApiAliasSettings& s) { s.ab = 3.9f; }, false},
        {"ai negative", [](ApiAliasSettings& s) { s.ai = -0.01f; }, false},
        {"dl 14.42", [](ApiAliasSettings& s) { s.dl = 14.42f; }, true},
        {"dl 14.43", [](ApiAliasSettings& s) { s.dl = 14.43f; }, false},
        // Apart in volts, one raw unit in the intercom's check.
        {"ai and al 0.001 V apart", [](ApiAliasSettings& s) { s.al = s.ai + 0.001f; }, false},
        {"dl 0", [](ApiAliasSettings& s) { s.dl = 0; }, true},
        {"key 12.3", [](ApiAliasSettings& s) { s.k = "12.3"; }, true},
        {"key A1", [](ApiAliasSettings& s) { s.k = "A1"; }, true},
        {"key 12-3", [](ApiAliasSettings& s) { s.k = "12-3"; }, false},
        {"empty key", [](ApiAliasSettings& s) { s.k = ""; }, false},
        {"17 characters", [](ApiAliasSettings& s) { s.k = std::string(17, '1'); }, false},
        {"16 characters", [](ApiAliasSettings& s) { s.k = std::string(16, '1'); }, true},
        {"rt -1", [](ApiAliasSettings& s) { s.rt = -1; }, false},
        {"rt 4", [](ApiAliasSettings& s) { s.rt = 4; }, false},
        {"rv 7", [](ApiAliasSettings& s) { s.rv = 7; }, false},
        {"pv 16", [](ApiAliasSettings& s) { s.pv = 16; }, false},
        {"um -1", [](ApiAliasSettings& s) { s.um = -1; }, false},
        {"uv 16", [](ApiAliasSettings& s) { s.uv = 16; }, false},
    };
    for (const auto& c : cases) {
        ApiAliasSettings s = GoodSet();
        c.change(s);
        EXPECT_EQ(c.valid, s.Validate()) << c.what;
    }
}

TEST(AliasSettingsTest, RestReadersAnswerWithTheMembersError) {
    // Members are checked in the reader's own order, not that of the body: the first case has two
    // wrong ones, and the reply names ring_volume although analog_volume comes first. A null
    // counts as a wrong format, not as absent. Code 56 is for values of the right type that do not
    // fit together or are out of range, such as an idle voltage of 4 beside the lifted voltage of
    // 4 in GoodSet.
    const struct {
        const char* body;
        int status;
        const char* reply;
    } cases[] = {
        {R"({"analog_volume":"x","ring_volume":"5"})", 400,
         R"({"error":{"message":"Wrong 'ring_volume' format","code":51}})"},
        {R"({"ring_type":1.5})", 400,
         R"({"error":{"message":"Wrong 'ring_type' format","code":50}})"},
        {R"({"analog_line_voltage_idle":"1"})", 400,
         R"({"error":{"message":"Wrong 'analog_line_voltage_idle' format","code":52}})"},
        {R"({"digi_line_voltage_lifted":null})", 400,
         R"({"error":{"message":"Wrong 'digi_line_voltage_lifted' format","code":55}})"},
        {R"({"proxy_handset_speaker_volume":true})", 400,
         R"({"error":{"message":"Wrong 'proxy_handset_speaker_volume' format","code":59}})"},
        {R"({"ring_type":4})", 400,
         R"({"error":{"message":"Wrong validate caller alias settings","code":56}})"},
        {R"({"analog_line_voltage_idle":4})", 400,
         R"({"error":{"message":"Wrong validate caller alias settings","code":56}})"},
        {R"({"analog_line_voltage_lifted":3,"analog_volume":2})", 201, ""},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        // The record passed in supplies what the body leaves out, so each case starts from a fresh
        // good set and not from what the previous body left.
        ApiAliasSettings record = GoodSet();
        EXPECT_EQ(c.status == 201, ApiAliasSettings::FromRestJsonForNewAlias(
                                       response, RequestParams(c.body), Apartment(1), record))
            << c.body;
        EXPECT_EQ(c.status, response.status) << c.body;
        EXPECT_EQ(c.reply, response.BodyText()) << c.body;
    }
    // The members after a mistyped one are not read.
    HttpResponse response;
    ApiAliasSettings record = GoodSet();
    ApiAliasSettings::FromRestJsonForNewAlias(
        response, RequestParams(R"({"ring_type":3,"ring_volume":"5","analog_volume":1})"),
        Apartment(1), record);
    // A refusal does not undo what was read before the error: ring_type is already 3, while the
    // speaker volume still has its old 15.
    EXPECT_EQ(3, record.rt);
    EXPECT_EQ(15, record.uv);

    // No handset line: the body is not read at all.
    record = GoodSet();
    // With a handset line the same mistyped member would be answered with 400.
    HttpResponse sipOnly;
    EXPECT_TRUE(ApiAliasSettings::FromRestJsonForNewAlias(
        sipOnly, RequestParams(R"({"ring_type":"x"})"), Apartment(0), record));
    EXPECT_EQ(201, sipOnly.status);
}

TEST(AliasSettingsTest, StoredSetFillsWhatTheBodyLacks) {
    // The stored set has the broker's short names and raw units, while the request body uses the
    // REST names.
    const RequestParams stored(
        R"({"k":"12","rt":3,"rv":2,"ai":531,"al":1084,"ab":1577,"dl":1084,"um":4,"uv":15,"pv":4})");
    ApiAliasSettings record("12");
    ApiAliasSettings second("12");
    HttpResponse response;
    // The record is first filled from the stored set and then changed by the body, so only rv
    // differs from the stored values, 6 instead of 2. The GoodSet values play no part here.
    ASSERT_TRUE(ApiAliasSettings::FromRestJson(response, RequestParams(R"({"ring_volume":6})"),
                                               Apartment(5), record, second, stored));
    EXPECT_EQ(204, response.status);
    EXPECT_EQ(R"({"k":"12","rt":3,"rv":6,"ai":531,"al":1084,"ab":1577,"dl":1084,"um":4,"uv":15,)"
              R"("pv":4})",
              record.ToMqttJson());

    // A stored set without "pv" leaves the record alone.
    ApiAliasSettings untouched = GoodSet();
    HttpResponse incomplete;
    // The mistyped ring_volume would be an error of its own, but with an incomplete stored set the
    // body has no effect and the answer is still 204.
    EXPECT_TRUE(ApiAliasSettings::FromRestJson(
        incomplete, RequestParams(R"({"ring_volume":"bad"})"), Apartment(5), untouched, second,
        RequestParams(R"({"k":"12","rt":3,"rv":2,"ai":1,"al":2,"ab":3,"dl":4,"um":4,"uv":15})")));
    EXPECT_EQ(204, incomplete.status);
    EXPECT_EQ(GoodSet().ToMqttJson(), untouched.ToMqttJson());

    HttpResponse refused;
    // 16 has the right type but is above the limit of 15, so the error is the one for the whole
    // set and not the one for a member's format.
    EXPECT_FALSE(ApiAliasSettings::FromRestJson(refused, RequestParams(R"({"analog_volume":16})"),
                                                Apartment(1), record, second, stored));
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong validate caller alias settings","code":56}})",
              refused.BodyText());
}

TEST(AliasSettingsTest, ResetFlagsNameEachField) {
    // The flags start out false. Setting a single one shows that it is written under its own name
    // and that no other flag follows it.
    AliasSettingsApplyFlags flags;
    flags.analogLifted = true;
    EXPECT_EQ(R"({"ringTypeEnable":false,"ringVolumeEnable":false,"analogIdleEnable":false,)"
              R"("analogLiftedEnable":true,"analogPressButtonEnable":false,)"
              R"("digitLiftedEnable":false,"microphoneSensitivityEnable":false,)"
              R"("speakerVolumeEnable":false,"proxyMicrophoneEnable":false})",
              flags.ToMqttJson());
}

}  // namespace

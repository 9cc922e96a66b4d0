// Parameter and result models of the cloud requests: exact wire text and read-back, required
// members, the three Validates, and the models that own a nested model or an alias list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intercom/cloud/DeviceStatusModel.h"
#include "intercom/cloud/FaceDetectionParamsModel.h"
#include "intercom/cloud/IotAliasesModel.h"
#include "intercom/cloud/IotParamsModels.h"
#include "intercom/cloud/IotSipModels.h"
#include "intercom/cloud/VideoChannelsParamsModel.h"
#include "intercom/registration/RegistrationModels.h"
#include "shared/cloudrpc/IotResultModels.h"
#include "tests/common/PayloadChecks.h"

namespace {

using payload::Case;

// Gives back a factory instead of a model, so a check can build a new, untouched instance whenever
// it needs one and no state passes between cases. The lambda captures nothing, and the caller owns
// each model through the unique_ptr.
template <class Model>
payload::Factory Fresh() {
    return [] { return std::unique_ptr<JsonObject>(new Model()); };
}

// A fresh model filled by reading text, for the models built without values.
template <class Model>
payload::Factory ReadFrom(const char* text) {
    // Only the pointer is captured, so the text must outlive the factory. String literals and the
    // arrays below do; the c_str() of a local string would not.
    return [text] {
        auto model = std::unique_ptr<JsonObject>(new Model());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a model. After a failed read the model is still handed on, with the failing text
        // in the log.
        EXPECT_TRUE(model->FromJsonString(text, -1)) << text;
        return model;
    };
}

// Used both as the input and as the expected output, so the member order and the lack of spaces
// must match what the model writes.
const char kSipText[] =
    R"({"sip":{"url":"sip:1@pbx","transport":"tls","user":"u1","password":"p1",)"
    R"("medianat":"stun","stunserver":"stun.example","user_stun":"su","password_stun":"sp"}})";
const char kWebrtcText[] =
    R"({"channel":2,"medianat":"turn","stunserver":"turn.example","user_stun":"tu",)"
    R"("password_stun":"tp"})";
const char kSl3Text[] =
    R"({"scan_period":300,"code_length":7,"code_reverse_order":true,"block":4,"sector":2,)"
    R"("key":"FFFFFFFFFFFF"})";
// The face detection test edits copies of this text by searching for pieces such as "/v1/match"
// and "tk". The first occurrence of each has to stay the value itself.
const char kFaceText[] =
    R"({"face_detection":{"address":"https://a.example","reserved_address":"https://b.example",)"
    R"("request":"/v1/match","token":"tk","threshold":70,"margin":5,"min_facesize":40,)"
    R"("max_facesize":400,"presence_time":3,"up_zone":10,"down_zone":11,"left_zone":12,)"
    R"("right_zone":13,"frame_number":4,"frame_interval":250,"detection_mode":1,"format":2}})";

// Models whose members are all required.
const std::vector<Case>& RequiredCases() {
    // Built once, on first use, and shared by the tests that loop over it. Being static, it stays
    // valid behind the returned reference.
    static const std::vector<Case> cases = {
        {"DeviceStatusModel", Fresh<DeviceStatusModel>(),
         [] {
             // Four of the five arguments are strings, so two swapped ones would still compile.
             // Each value is different, which lets the exact text below show which argument went
             // to which member.
             return std::unique_ptr<JsonObject>(
                 new DeviceStatusModel("0102-ab", "QX-5050", "HW:b SW:1.00.1 MV:2.3", true, "SN1"));
         },
         R"({"uuid":"0102-ab","model":"QX-5050","fw_ver":"HW:b SW:1.00.1 MV:2.3","online":true,)"
         R"("sn":"SN1"})"},
        {"GetCertsParamsModel", Fresh<GetCertsParamsModel>(),
         [] {
             return std::unique_ptr<JsonObject>(
                 new GetCertsParamsModel("l", "p", "u", "client", "QX-5050"));
         },
         R"({"login":"l","password":"p","uuid":"u","type":"client","model":"QX-5050"})"},
        {"FlashResultParamsModel", Fresh<FlashResultParamsModel>(),
         [] {
             return std::unique_ptr<JsonObject>(new FlashResultParamsModel("l", "p", "u", "2.5"));
         },
         R"({"login":"l","password":"p","uuid":"u","fw_ver":"2.5"})"},
        {"IotSetTimeModel", Fresh<IotSetTimeModel>(),
         [] { return std::unique_ptr<JsonObject>(new IotSetTimeModel(1700000000u)); },
         R"({"time":1700000000})"},
        {"IotUnlockModel", Fresh<IotUnlockModel>(),
         [] { return std::unique_ptr<JsonObject>(new IotUnlockModel(2)); }, R"({"relay_index":2})"},
        {"IotSipChannelModel", Fresh<IotSipChannelModel>(),
         [] { return std::unique_ptr<JsonObject>(new IotSipChannelModel(3)); }, R"({"channel":3})"},
        {"IotSetSipModel", Fresh<IotSetSipModel>(), ReadFrom<IotSetSipModel>(kSipText), kSipText},
        {"IotWebrtcModel", Fresh<IotWebrtcModel>(), ReadFrom<IotWebrtcModel>(kWebrtcText),
         kWebrtcText},
        {"Sl0ProfileModel", Fresh<Sl0ProfileModel>(),
         ReadFrom<Sl0ProfileModel>(
             R"({"scan_period":300,"code_length":7,"code_reverse_order":true})"),
         R"({"scan_period":300,"code_length":7,"code_reverse_order":true})"},
        {"Sl3ProfileModel", Fresh<Sl3ProfileModel>(), ReadFrom<Sl3ProfileModel>(kSl3Text),
         kSl3Text},
        {"CertsModel",
         Fresh<CertsModel>(),
         ReadFrom<CertsModel>(R"({"ca":"A","cert":"B","key":"C"})"),
         R"({"ca":"A","cert":"B","key":"C"})",
         {{"ca", 0}, {"cert", 0}, {"key", 0}}},
    };
    return cases;
}

TEST(CloudParamsTest, WriteExactTextAndReadItBack) {
    for (const Case& c : RequiredCases()) {
        payload::ExpectTextRoundTrip(c);
    }
}

TEST(CloudParamsTest, EveryMemberIsRequiredAndTyped) {
    for (const Case& c : RequiredCases()) {
        payload::ExpectEveryMemberRequiredAndTyped(c);
    }
}

TEST(CloudParamsTest, TextsKeep255Characters) {
    for (const Case& c : RequiredCases()) {
        payload::ExpectTextsCut(c);
    }
}

TEST(CloudParamsTest, DefaultTexts) {
    // Hides payload::Case within this test: here a case is just a factory and the text an unfilled
    // model writes. Some defaults are values that Validate refuses, as the Validates test shows:
    // channel 0 for IotSetSipChannelModel and type -1 for ServiceCallButtonModel.
    struct Case {
        payload::Factory fresh;
        const char* text;
    } cases[] = {
        {Fresh<IotSetTimeModel>(), R"({"time":0})"},
        {Fresh<IotUnlockModel>(), R"({"relay_index":-1})"},
        {Fresh<IotEmptyParamsModel>(), "{}"},
        {Fresh<IotSetSipChannelModel>(), R"({"channel":0})"},
        {Fresh<IotErrorModel>(), R"({"uuid":"","code":0,"msg":""})"},
        {Fresh<IotStatusModel>(), R"({"uuid":"","status":""})"},
        {Fresh<ServiceCallButtonModel>(), R"({"type":-1,"alias":[]})"},
        {Fresh<IotAliasesModel>(), R"({"aliases":[]})"},
        {Fresh<CertsModel>(), R"({"ca":"","cert":"","key":""})"},
    };
    for (const Case& c : cases) {
        // The temporary unique_ptr lives until the end of the full expression, so the model still
        // exists while Write reads it.
        EXPECT_EQ(payload::Write(*c.fresh()), c.text);
    }
}

// The cloud's face detection keys are snake_case; "request" alone may be missing.
TEST(CloudParamsTest, FaceDetectionKeysAndTheOptionalRequest) {
    FaceDetectionParamsModel params;
    ASSERT_TRUE(params.FromJsonString(kFaceText, -1));
    EXPECT_EQ(payload::Write(params), kFaceText);
    EXPECT_EQ(params.faceDetection->frameInterval->value, 250);

    FaceDetectionParamsModel withoutRequest;
    std::string text = kFaceText;
    // The erased piece includes its trailing comma, so what remains is still valid JSON and only
    // the absence of the member is tested.
    text.erase(text.find(R"("request":"/v1/match",)"), strlen(R"("request":"/v1/match",)"));
    ASSERT_TRUE(withoutRequest.FromJsonString(text.c_str(), -1));
    EXPECT_STREQ(withoutRequest.faceDetection->request->value, "");

    // 511 characters of request, 255 of the others.
    FaceDetectionConfigModel config;
    const std::string overlong(600, 'r');
    // Takes the nested object out of its wrapper: the prefix {"face_detection": is skipped here
    // and the wrapper's closing brace is popped next, leaving text that FaceDetectionConfigModel
    // can read on its own.
    std::string longer = std::string(kFaceText).substr(strlen(R"({"face_detection":)"));
    longer.pop_back();
    longer.replace(longer.find("/v1/match"), 9, overlong);
    // The request has already become 600 times 'r', which contains no "tk", so this search still
    // finds the token's value.
    longer.replace(longer.find("tk"), 2, overlong);
    ASSERT_TRUE(config.FromJsonString(longer.c_str(), -1));
    // Both values went in with 600 characters. Reading succeeds and cuts them, so an overlong text
    // is not an error.
    EXPECT_EQ(strlen(config.request->value), 511u);
    EXPECT_EQ(strlen(config.token->value), 255u);

    for (const char* member : {"address", "reserved_address", "token", "format"}) {
        std::string dropped = kFaceText;
        // The opening quote is part of the search, so "address" does not match inside
        // "reserved_address".
        size_t at = dropped.find(std::string("\"") + member + "\":");
        // The search for the end starts at the colon after the key and stops at the first comma or
        // brace. This works because none of the dropped values contains either character.
        size_t end = dropped.find_first_of(",}", dropped.find(':', at));
        dropped.erase(at, end - at + (dropped[end] == ',' ? 1 : 0));
        FaceDetectionParamsModel missing;
        EXPECT_FALSE(missing.FromJsonString(dropped.c_str(), -1)) << member;
    }
}

TEST(CloudParamsTest, Validates) {
    // Covers both sides of each limit: -1 and 1 to 3 are valid, while 0, between them, is refused
    // along with -2 and 4.
    for (int channel : {-2, -1, 0, 1, 2, 3, 4}) {
        IotSetSipChannelModel sipChannel(channel);
        EXPECT_EQ(sipChannel.Validate(), channel == -1 || (channel >= 1 && channel <= 3))
            << channel;
    }
    // The same rule for a value that arrives as JSON: -1 must get through reading as well as
    // through Validate.
    IotSetSipChannelModel parsed;
    ASSERT_TRUE(parsed.FromJsonString(R"({"channel":-1})", -1));
    EXPECT_TRUE(parsed.Validate());

    // Each refused row breaks one condition only. Channels 0 to 3 are valid here, so 0 passes and
    // -1 fails, the reverse of the SIP channel rule above.
    struct Webrtc {
        int channel;
        const char* medianat;
        const char* stunserver;
        bool valid;
    } webrtcCases[] = {
        {0, "turn", "s", true},  {3, "turn", "s", true}, {-1, "turn", "s", false},
        {4, "turn", "s", false}, {1, "", "s", false},    {1, "turn", "", false},
    };
    for (const Webrtc& c : webrtcCases) {
        // The members are set directly, so Validate is tested without the reader. The STUN user
        // and password keep their initial values, and the valid rows pass without them being set.
        IotWebrtcModel webrtc;
        webrtc.channel->value = c.channel;
        webrtc.medianat->SetValue(c.medianat);
        webrtc.stunserver->SetValue(c.stunserver);
        EXPECT_EQ(webrtc.Validate(), c.valid)
            << c.channel << " " << c.medianat << " " << c.stunserver;
    }

    for (int type : {-1, 0, 1, 2}) {
        // The alias list stays empty in each round, so types 0 and 1 being accepted also shows
        // that Validate does not demand an alias.
        ServiceCallButtonModel button;
        button.type->value = type;
        EXPECT_EQ(button.Validate(), type == 0 || type == 1) << type;
    }
}

// The alias lists belong to their models and take the caller-alias items of the request.
TEST(CloudParamsTest, AliasModelsReadCallerAliasItemsIntoTheirOwnList) {
    IotAliasesModel aliases;
    ASSERT_TRUE(aliases.FromJsonString(
        R"({"aliases":[{"k":"12","v":"sip:12@pbx","akc":"0A1B"},{"k":"13","v":"1013"}]})", -1));
    ASSERT_EQ(aliases.aliases->items.size(), 2u);
    // Position 0 makes this a prefix check: the text must begin with the first item's k and v, and
    // whatever is written after them is left open.
    EXPECT_EQ(payload::Write(aliases).find(R"({"aliases":[{"k":"12","v":"sip:12@pbx")"), 0u);
    // An item without k makes the whole read fail, whereas the second item above was accepted
    // without akc.
    EXPECT_FALSE(aliases.FromJsonString(R"({"aliases":[{"v":"1014"}]})", -1));

    ServiceCallButtonModel button;
    ASSERT_TRUE(button.FromJsonString(R"({"type":1,"alias":[{"k":"100","v":"1100"}]})", -1));
    EXPECT_TRUE(button.Validate());
    ASSERT_EQ(button.alias->items.size(), 1u);
    // An empty alias list does not make up for the missing type.
    ServiceCallButtonModel noType;
    EXPECT_FALSE(noType.FromJsonString(R"({"alias":[]})", -1));
}

// The request's channels update the default three by id: never more, never fewer.
TEST(CloudParamsTest, VideoChannelsAreUpdatedById) {
    VideoChannelsParamsModel params;
    EXPECT_EQ(payload::Write(params),
              R"({"channels":[)"
              R"({"id":1,"size":7,"fps":2,"bitrate":10,"sip":false,"webrtc":false,"profile":0},)"
              R"({"id":2,"size":6,"fps":2,"bitrate":6,"sip":false,"webrtc":false,"profile":0},)"
              R"({"id":3,"size":3,"fps":2,"bitrate":2,"sip":false,"webrtc":false,"profile":0}]})");
    // Id 2 matches a default channel and overwrites it. Id 4 matches none: it is neither added nor
    // treated as an error, so the read succeeds and the list stays at three.
    ASSERT_TRUE(params.FromJsonString(
        R"({"channels":[{"id":2,"size":5,"fps":4,"bitrate":3,"sip":true,"webrtc":true,)"
        R"("profile":2},{"id":4,"size":1,"fps":1,"bitrate":1,"sip":false,"webrtc":false,)"
        R"("profile":0}]})",
        -1));
    ASSERT_EQ(params.channels->items.size(), 3u);
    EXPECT_EQ(params.channels->second->size->value, 5);
    EXPECT_TRUE(params.channels->second->webrtc->value);
    // Channels 1 and 3 were not in the request and keep their default sizes, 7 and 3.
    EXPECT_EQ(params.channels->first->size->value, 7);
    EXPECT_EQ(params.channels->third->size->value, 3);
    EXPECT_TRUE(params.channels->Validate());

    VideoChannelsParamsModel missing;
    // The key is spelled with one n, so "channels" counts as missing and the read fails, although
    // the model already holds three default channels.
    EXPECT_FALSE(missing.FromJsonString(R"({"chanels":[]})", -1));
}

}  // namespace

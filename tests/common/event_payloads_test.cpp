// The call, SIP, access, device, script and face detection payloads: exact wire text, every member
// required and typed, text cuts, number kinds, and the few checks the models carry.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <climits>
#include <string>
#include <vector>

#include "common/payloads/AccessEventModel.h"
#include "common/payloads/CallEventModel.h"
#include "common/payloads/DeviceEventModel.h"
#include "common/payloads/FaceDetectionEventModel.h"
#include "common/payloads/HardResetRequestModel.h"
#include "common/payloads/InfraredControlModel.h"
#include "common/payloads/MotionStateModel.h"
#include "common/payloads/ScriptCommandModel.h"
#include "common/payloads/SipCallModel.h"
#include "common/payloads/SipUnlockModel.h"
#include "tests/common/PayloadChecks.h"

namespace {

using payload::Case;

// Returns a factory that builds a new model on each call and hands its ownership to the caller.
// The arguments are captured by value, but for a text that is just the pointer, so it must outlive
// the factory; the table passes string literals. Argument types are deduced from the call, which
// is why the table writes 42u or casts to unsigned char where the model takes such a type.
template <class Model, class... Args>
payload::Factory Make(Args... args) {
    return [=] { return std::unique_ptr<JsonObject>(new Model(args...)); };
}

// Each row holds a name, a factory for a default-constructed model, a factory for a filled one,
// and the exact text the filled one must produce. The four table tests below loop over these rows,
// so a model added here goes through them all. Member order in the text matters, since the text is
// compared as written.
const std::vector<Case>& Cases() {
    // Built once, on the first call, and then shared by the tests. Numbers appear in decimal in
    // the wire text, so the device id 0x17008081 is expected as 385908865.
    static const std::vector<Case> cases = {
        {"CallEventModel", Make<CallEventModel>(),
         Make<CallEventModel>(3, "101", "2001", "key7", 64, 12),
         R"({"state":3,"secondNumber":"101","number":"2001","id":"key7","type":64,"reason":12})"},
        // Constructed with the reason before the volume; written with the volume first.
        {"SipEventModel", Make<SipEventModel>(),
         Make<SipEventModel>(7, "2001", "key7", 64, 17, static_cast<unsigned char>(80)),
         R"({"state":7,"number":"2001","id":"key7","type":64,"sipProxyVolume":80,"reason":17})"},
        {"SipCallModel", Make<SipCallModel>(), Make<SipCallModel>("key7", "2001", "0c1d2e3f4a5b99"),
         R"({"id":"key7","number":"2001","endToEndId":"0c1d2e3f4a5b99"})"},
        {"SipCancelModel", Make<SipCancelModel>(),
         Make<SipCancelModel>(static_cast<unsigned char>(15)), R"({"reason":15})"},
        {"GateModeDialModel", Make<GateModeDialModel>(),
         Make<GateModeDialModel>("12", "501", 42u, 3, "e2e"),
         R"({"id":"12","number":"501","apartment":42,"type":3,"endToEndId":"e2e"})"},
        {"DualDialModel", Make<DualDialModel>(),
         Make<DualDialModel>("42", "sip:42@pbx", "1042", "e2e"),
         R"({"id":"42","remote":"sip:42@pbx","local":"1042","endToEndId":"e2e"})"},
        {"SipUnlockModel", Make<SipUnlockModel>(), Make<SipUnlockModel>("key7", "2001"),
         R"({"id":"key7","number":"2001"})"},
        {"AliasUnlockModel", Make<AliasUnlockModel>(), Make<AliasUnlockModel>("key8", "2002"),
         R"({"id":"key8","number":"2002"})"},
        {"GateModeUnlockModel", Make<GateModeUnlockModel>(),
         Make<GateModeUnlockModel>("12", "501", 42u),
         R"({"id":"12","number":"501","apartment":42})"},
        {"AccessEventModel", Make<AccessEventModel>(),
         Make<AccessEventModel>(1, "Code accepted, code: 1234 door 1", "5", 3),
         R"({"state":1,"message":"Code accepted, code: 1234 door 1","id":"5","outs":3})"},
        {"DeviceEventModel", Make<DeviceEventModel>(), Make<DeviceEventModel>(1, 9, "tamper"),
         R"({"state":1,"event":9,"message":"tamper"})"},
        {"ScriptCommandModel", Make<ScriptCommandModel>(),
         Make<ScriptCommandModel>("Relay 1", 2u, 5u, "k", "open"),
         R"({"dest":"Relay 1","cmd":2,"src":5,"key":"k","message":"open"})"},
        {"ScriptSignalModel", Make<ScriptSignalModel>(), Make<ScriptSignalModel>(3u, 16u, 2u),
         R"({"signal":3,"address":16,"origin":2})"},
        {"HardResetRequestModel", Make<HardResetRequestModel>(),
         Make<HardResetRequestModel>(0x17008081u, 2u, "admin"),
         R"({"deviceId":385908865,"whichIsInterface":2,"whoIsUser":"admin"})"},
        {"InfraredControlModel", Make<InfraredControlModel>(), Make<InfraredControlModel>(5, 1),
         R"({"brightness":5,"mode":1})"},
        {"MotionStateModel", Make<MotionStateModel>(),
         Make<MotionStateModel>(true, 1234, 10, 200, 20, 180),
         R"({"motion":true,"time":1234,"rect":{"l":10,"r":200,"t":20,"b":180}})"},
        {"FaceDetectionEventModel", Make<FaceDetectionEventModel>(),
         Make<FaceDetectionEventModel>(1, "face", "cam1", 87, 10, 20, 64, 80),
         R"({"state":1,"message":"face","id":"cam1","score":87,"x":10,"y":20,"width":64,)"
         R"("height":80})"},
        {"FaceDetectionPauseModel", Make<FaceDetectionPauseModel>(),
         Make<FaceDetectionPauseModel>(true), R"({"paused":true})"},
    };
    return cases;
}

TEST(EventPayloadsTest, WriteExactTextAndReadItBack) {
    for (const Case& c : Cases()) {
        payload::ExpectTextRoundTrip(c);
    }
}

TEST(EventPayloadsTest, EveryMemberIsRequiredAndTyped) {
    for (const Case& c : Cases()) {
        // Works from the row alone, so a new member is covered once it appears in the row's
        // expected text and model.
        payload::ExpectEveryMemberRequiredAndTyped(c);
    }
}

TEST(EventPayloadsTest, TextsKeep255Characters) {
    for (const Case& c : Cases()) {
        payload::ExpectTextsCut(c);
    }
}

// Numbers 0, texts empty, flags false; the infrared brightness alone starts at 1.
TEST(EventPayloadsTest, DefaultsAreZeroEmptyAndFalse) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The default-constructed model is written out and parsed as a plain document, so the
        // defaults are checked on the wire text and need no knowledge of the model's class.
        auto fresh = c.fresh();
        rapidjson::Document written;
        ASSERT_FALSE(written.Parse(payload::Write(*fresh).c_str()).HasParseError());
        // A path is the list of member names leading from the root to a value, which lets the loop
        // reach values inside a nested object such as rect.
        std::vector<std::vector<std::string>> paths;
        payload::MemberPaths(written, {}, paths);
        for (const auto& path : paths) {
            SCOPED_TRACE(payload::Joined(path));
            const rapidjson::Value& value = *payload::Lookup(written, path, path.size());
            // An object has no single default to compare, so it is passed over.
            if (value.IsObject()) {
                continue;
            }
            // Used for the numeric branch only. The path must be exactly "brightness", so a member
            // of that name inside a nested object would still be expected to be 0.
            const int expected = payload::Joined(path) == "brightness" ? 1 : 0;
            if (value.IsString()) {
                EXPECT_STREQ(value.GetString(), "");
            } else if (value.IsBool()) {
                EXPECT_FALSE(value.GetBool());
            } else {
                // The defaults of signed, unsigned and byte members can all be read as a 64-bit
                // integer, so one comparison serves the different number kinds.
                ASSERT_TRUE(value.IsInt64());
                EXPECT_EQ(value.GetInt64(), expected);
            }
        }
    }
    InfraredControlModel infrared;
    EXPECT_EQ(payload::Write(infrared), R"({"brightness":1,"mode":0})");
}

// Each number kind takes exactly its range; a byte refuses a larger number rather than keep its
// low 8 bits.
TEST(EventPayloadsTest, NumberKindsReadTheirRange) {
    {
        SipCancelModel cancel;
        // Keeping the low 8 bits would turn 300 into 44 and -1 into 255, both plausible reasons,
        // so the whole text is refused instead.
        EXPECT_FALSE(cancel.FromJsonString(R"({"reason":300})", -1));
        ASSERT_TRUE(cancel.FromJsonString(R"({"reason":255})", -1));
        EXPECT_EQ(cancel.reason->value, 255);
        EXPECT_FALSE(cancel.FromJsonString(R"({"reason":-1})", -1));
    }
    {
        SipEventModel event;
        // This text and the next differ only in the volume, 256 against 255, so the refusal must
        // come from the byte member. The negative state, type and reason are accepted because
        // those members are signed.
        EXPECT_FALSE(event.FromJsonString(
            R"({"state":-2,"number":"","id":"","type":-1,"sipProxyVolume":256,"reason":-5})", -1));
        ASSERT_TRUE(event.FromJsonString(
            R"({"state":-2,"number":"","id":"","type":-1,"sipProxyVolume":255,"reason":-5})", -1));
        EXPECT_EQ(event.state->value, -2);
        EXPECT_EQ(event.sipProxyVolume->value, 255);
        EXPECT_EQ(event.reason->value, -5);
    }
    struct Row {
        const char* text;
        bool parses;
    };
    // The apartment is an unsigned 32-bit number: 4294967295 is its largest value, and one more, a
    // negative number or a fraction makes the parse fail.
    const Row rows[] = {
        {R"({"id":"","number":"","apartment":4294967295})", true},
        {R"({"id":"","number":"","apartment":4294967296})", false},
        {R"({"id":"","number":"","apartment":-1})", false},
        {R"({"id":"","number":"","apartment":1.5})", false},
    };
    for (const Row& row : rows) {
        // A new model for each row, so nothing read from an earlier row can influence the result.
        GateModeUnlockModel unlock;
        EXPECT_EQ(unlock.FromJsonString(row.text, -1), row.parses) << row.text;
    }
    CallEventModel call;
    // One above the largest signed 32-bit value, 2147483647.
    EXPECT_FALSE(call.FromJsonString(
        R"({"state":2147483648,"secondNumber":"","number":"","id":"","type":0,"reason":0})", -1));
    FaceDetectionPauseModel pause;
    // A number is not taken as a flag, not even 1 for true.
    EXPECT_FALSE(pause.FromJsonString(R"({"paused":1})", -1));
}

TEST(AccessEventModelTest, GetCodeReadsTheWordAfterCode) {
    struct Row {
        const char* message;
        const char* code;
    };
    const Row rows[] = {
        {"Code accepted, code: 1234 door 1", "1234"},
        {"code: 98765", "98765"},
        {"Rejected code: A1B2\tby schedule", "A1B2"},
        {"Card accepted, key: 00AB12", "??"},
        {"Code: 1234", "??"},  // the word is matched in lower case only
        {"code:1234", "??"},
        {"code: ", "??"},
        {"", "??"},
    };
    for (const Row& row : rows) {
        AccessEventModel event(1, row.message, "", 0);
        EXPECT_STREQ(event.GetCode(), row.code) << row.message;
    }
}

TEST(AccessEventModelTest, CodeOfALongWordStaysWithinTheModel) {
    // "code: " takes 6 of the 255 characters a text keeps, leaving 249 for the word. This is the
    // longest code a message can carry without being cut.
    const std::string word(255 - 6, '7');
    AccessEventModel event(1, ("code: " + word).c_str(), "", 0);
    const char* code = event.GetCode();
    // Compared before the next GetCode call, because that call reuses the same storage.
    EXPECT_EQ(std::string(code), word);
    event.message->SetValue("nothing here");
    EXPECT_STREQ(event.GetCode(), "??");
    EXPECT_EQ(code, event.GetCode());  // the model's own text
}

TEST(HardResetRequestModelTest, ValidateNeedsAPanelIdAndAnAllowedInterface) {
    struct Row {
        unsigned int deviceId;
        unsigned int interface;
        bool valid;
    };
    // Bits 8 to 17 of the device id decide: 0x17008081 gives 0x080, and 0xFFFC70FF gives 0x070
    // once the higher bits are dropped. In these rows 0x070, 0x080 and 0x090 pass, while 0x060,
    // 0x0A0 and 0x3F0 fail. With an accepted id, interfaces 1, 2, 4, 6, 7, 9 and 10 pass, and 0,
    // 3, 5, 8, 11 and 0xFFFFFFFF fail. Both conditions must hold.
    const Row rows[] = {
        {0x17008081u, 2, true}, {0x17008081u, 3, false}, {0x6000u, 2, false},
        {0x7000u, 1, true},     {0x9000u, 10, true},     {0x3F000u, 2, false},
        {0xFFFC70FFu, 6, true},  // bits outside 8..17 do not matter
        {0xA000u, 2, false},    {0x8000u, 0, false},     {0x8000u, 4, true},
        {0x8000u, 5, false},    {0x8000u, 7, true},      {0x8000u, 8, false},
        {0x8000u, 9, true},     {0x8000u, 11, false},    {0x8000u, 0xFFFFFFFFu, false},
    };
    for (const Row& row : rows) {
        HardResetRequestModel request(row.deviceId, row.interface, "admin");
        // The message shows the id in hexadecimal, as in the table, and then switches back to
        // decimal for the interface.
        EXPECT_EQ(request.Validate(), row.valid)
            << std::hex << row.deviceId << " " << std::dec << row.interface;
    }
}

TEST(MotionStateModelTest, ReadsTheNestedRectangle) {
    MotionStateModel state;
    // The rectangle's members come in reverse order here, so they have to be matched by name and
    // not by position.
    ASSERT_TRUE(
        state.FromJsonString(R"({"motion":true,"time":-5,"rect":{"b":4,"t":3,"r":2,"l":1}})", -1));
    EXPECT_TRUE(state.motion->value);
    EXPECT_EQ(state.time->value, -5);
    EXPECT_EQ(state.rectModel->l->value, 1);
    EXPECT_EQ(state.rectModel->r->value, 2);
    EXPECT_EQ(state.rectModel->t->value, 3);
    EXPECT_EQ(state.rectModel->b->value, 4);
    // The rect member and rectModel refer to the same object, so values read through one are
    // visible through the other.
    EXPECT_EQ(state.rect->value, state.rectModel);
    // Writing uses the model's own member order, l, r, t, b, whatever order the text that was read
    // had.
    EXPECT_EQ(payload::Write(state),
              R"({"motion":true,"time":-5,"rect":{"l":1,"r":2,"t":3,"b":4}})");
}

}  // namespace

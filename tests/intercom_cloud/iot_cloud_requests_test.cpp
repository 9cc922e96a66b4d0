// The cloud bridge's directory and settings requests against the real aliases and settings
// services: duplicates, validation refusals, the ignore-plan switch and what each change publishes.
#include <algorithm>

#include "common/payloads/SettingsChangeModel.h"
#include "intercom/board/DisplayImageTransfer.h"
#include "json/JsonText.h"
#include "shared/settings/BitmapModel.h"
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"
#include "shared/settings/RelayProfileModel.h"
#include "shared/settings/VideoSettingsModel.h"
#include "tests/intercom_cloud/BridgeTestSupport.h"

namespace {

using namespace bridge_test;

// Several tests compare Topics() with a complete ordered list, so the order across all these
// topics counts. A topic added here can therefore change what those tests see.
const std::vector<std::string> kOut = {
    "iot/responses",         "settings/common/set",    "settings/nfcreader/set",
    "device/clear",          "settings/nfcsecure/set", "device/do/set",
    "settings/deviceio/set", "settings/webrtc/set",    "settings/video/set",
    "settings/display/set",  "aliases/list/changed"};

// Builds one alias entry. k comes back as the entry's Key() in Stored(), while v does not show
// there: Alias("20", "2020") is listed as "20||". The texts are inserted without escaping, so
// plain digits are expected.
std::string Alias(const std::string& k, const std::string& v) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v +
           "\",\"ct\":0,\"uc\":\"\",\"akc\":\"\",\"os\":1,\"dtuc\":0}";
}

class CloudRequestsTest : public BridgeFixture {
protected:
    // Keys, codes and aliases held by the list, whatever the window.
    std::vector<std::string> Stored() {
        // Gives every entry as key|unlock code|access key, with empty parts left empty: an alias
        // is "10||", a code "|4321|" and a card key "||00AA11BB22CC33". The lock is held over
        // loading and reading, because the items belong to the list and another thread could
        // otherwise change them during the loop.
        CallersAliasesList& list = aliases_->Aliases();
        std::lock_guard<std::recursive_mutex> lock(list.lock);
        // Loads the whole list from the first entry. This moves the window of the shared list
        // itself, and it stays there after the call.
        list.LoadWindow(0, CallersAliasesList::kLimit);
        std::vector<std::string> found;
        for (JsonObject* item : list.items) {
            auto* a = static_cast<CallerAlias*>(item);
            found.push_back(std::string(a->Key()) + "|" + a->UnlockCode() + "|" + a->AccessKey());
        }
        // Sorting makes the comparison independent of the order in the list. '|' sorts after
        // digits and letters, so aliases come first, then codes, then card keys.
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(CloudRequestsTest, AliasesAreAddedOnlyWhenNoneExists) {
    Start(kOut);
    Send("iot/requests/add_aliases",
         Request("add_aliases",
                 "{\"aliases\":[" + Alias("10", "1010") + "," + Alias("11", "1111") + "]}", 1));
    Settle();
    ASSERT_EQ(On("iot/responses"), std::vector<std::string>{Result(1)});
    // The list before the refused request is kept, so that the test can show it unchanged
    // afterwards.
    const std::vector<std::string> before = Stored();
    ASSERT_EQ(before.size(), 2u);

    // 10 and 11 exist already and 12 is new. Each existing alias gets its own error with the same
    // id 2, no success follows, and 12 is not added either: one duplicate stops the whole request.
    Send("iot/requests/add_aliases",
         Request("add_aliases",
                 "{\"aliases\":[" + Alias("10", "1010") + "," + Alias("12", "1212") + "," +
                     Alias("11", "1111") + "]}",
                 2));
    Settle();
    const std::vector<std::string> responses = On("iot/responses");
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[1], Error(2, -32600, "Already exists."));
    EXPECT_EQ(responses[2], Error(2, -32600, "Already exists."));
    EXPECT_EQ(Stored(), before);
}

TEST_F(CloudRequestsTest, KeysAndCodesStopAtTheFirstDuplicate) {
    Start(kOut);
    Send("iot/requests/set_keys",
         Request("set_keys", "{\"key_list\":[{\"key\":\"00AA11BB22CC33\",\"access\":1}]}", 1));
    // The new key comes before the stored one. It must not be kept when the duplicate behind it is
    // found, so the list below still holds just the key of request 1. The code request 4 is built
    // the same way, with 5555 ahead of 4321.
    Send("iot/requests/add_keys",
         Request("add_keys",
                 "{\"key_list\":[{\"key\":\"00DD44EE55FF66\",\"access\":1},"
                 "{\"key\":\"00AA11BB22CC33\",\"access\":2}]}",
                 2));
    Send("iot/requests/add_codes",
         Request("add_codes", "{\"code_list\":[{\"code\":\"4321\"}]}", 3));
    Send("iot/requests/add_codes",
         Request("add_codes", "{\"code_list\":[{\"code\":\"5555\"},{\"code\":\"4321\"}]}", 4));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Result(1), Error(2, -32600, "Already exists."), Result(3),
                                        Error(4, -32600, "Already exists.")}));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"|4321|", "||00AA11BB22CC33"}));

    // Codes and card keys share one list, so deleting a code must leave the key entry in place.
    Send("iot/requests/del_codes",
         Request("del_codes", "{\"code_list\":[{\"code\":\"4321\"}]}", 5));
    Settle();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"||00AA11BB22CC33"}));
}

TEST_F(CloudRequestsTest, ServiceCallButtonSetsItsNumberAndAlias) {
    Start(kOut);
    // Three refusals come first: type 2, two aliases instead of one, and type -1. They must leave
    // no trace, which the single settings message and the single stored alias below confirm.
    Send("iot/requests/set_service_call_button",
         Request("set_service_call_button", "{\"type\":2,\"alias\":[" + Alias("100", "5") + "]}",
                 1));
    Send(
        "iot/requests/set_service_call_button",
        Request("set_service_call_button",
                "{\"type\":1,\"alias\":[" + Alias("100", "5") + "," + Alias("101", "6") + "]}", 2));
    Send("iot/requests/set_service_call_button",
         Request("set_service_call_button", "{\"type\":-1,\"alias\":[" + Alias("100", "5") + "]}",
                 3));
    Send("iot/requests/set_service_call_button",
         Request("set_service_call_button", "{\"type\":1,\"alias\":[" + Alias("100", "5") + "]}",
                 4));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(1, -32500, "Validation error"),
                                        Error(2, -32500, "Validation error"),
                                        Error(3, -32500, "Validation error"), Result(4)}));
    ASSERT_EQ(On("settings/common/set").size(), 1u);
    const std::string common = On("settings/common/set")[0];
    EXPECT_EQ(common.find("{\"username\":\"\",\"interface\":6,\"settings\":{"), 0u) << common;
    // The number of the button is the k of the alias, 100, and the button is enabled in the same
    // message.
    EXPECT_NE(common.find("\"conciergeButtonEnable\":true,\"conciergeNumber\":\"100\""),
              std::string::npos)
        << common;
    // The alias is stored as well, once, although four requests carried it.
    EXPECT_EQ(Stored(), std::vector<std::string>{"100||"});
}

TEST_F(CloudRequestsTest, IgnorePlanAnswersSuccessAndChangesNothing) {
    Start(kOut);
    // Added while the switch is still off, so that there is an entry which the later requests
    // could replace or delete.
    Send("iot/requests/add_aliases",
         Request("add_aliases", "{\"aliases\":[" + Alias("10", "1010") + "]}", 1));
    Settle();
    const std::vector<std::string> before = Stored();
    // The last argument turns on the ignore-plan switch. User and password are empty here, yet the
    // bridge goes on answering, since TLS is on.
    SetCloud(true, "cloud.example", 8883, "", "", true);
    Send("iot/requests/set_aliases",
         Request("set_aliases", "{\"aliases\":[" + Alias("20", "2020") + "]}", 2));
    Send("iot/requests/del_aliases",
         Request("del_aliases", "{\"aliases\":[" + Alias("10", "1010") + "]}", 3));
    Send("iot/requests/set_codes", Request("set_codes", "{\"code_list\":[{\"code\":\"9\"}]}", 4));
    Send("iot/requests/set_service_call_button",
         Request("set_service_call_button", "{\"type\":0,\"alias\":[" + Alias("7", "7") + "]}", 5));
    Settle();
    // The ignored requests get the same success answer as a request that was carried out. The
    // cloud cannot see the difference, so the test has to look at the list and the settings topic.
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Result(1), Result(2), Result(3), Result(4), Result(5)}));
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(On("settings/common/set").empty());
    EXPECT_TRUE(
        log_.WaitFor("[I] IotCloudBridge::SetAliasesRequest. Enabled ignore call plan requests."));
}

TEST_F(CloudRequestsTest, SetAliasesReplacesOnlyTheAliases) {
    Start(kOut);
    // Puts one alias and one code into the list, so that the replacing request meets both kinds of
    // entry.
    Send("iot/requests/add_aliases",
         Request("add_aliases", "{\"aliases\":[" + Alias("10", "1010") + "]}", 1));
    Send("iot/requests/set_codes",
         Request("set_codes", "{\"code_list\":[{\"code\":\"2468\"}]}", 2));
    Send("iot/requests/set_aliases",
         Request("set_aliases", "{\"aliases\":[" + Alias("20", "2020") + "]}", 3));
    Settle();
    EXPECT_EQ(On("iot/responses"), (std::vector<std::string>{Result(1), Result(2), Result(3)}));
    // Alias 10 has given way to 20, while the code 2468 stays. The alias sorts first because '2'
    // comes before '|'.
    EXPECT_EQ(Stored(), (std::vector<std::string>{"20||", "|2468|"}));
}

TEST_F(CloudRequestsTest, ReaderProfilesValidateBeforePublishing) {
    Start(kOut);
    // A code length of 2 is refused and 8 is accepted; the other limits are not touched here.
    Send("iot/requests/set_sl0_profile",
         Request("set_sl0_profile",
                 "{\"scan_period\":1000,\"code_length\":2,\"code_reverse_order\":false}", 1));
    Send("iot/requests/set_sl0_profile",
         Request("set_sl0_profile",
                 "{\"scan_period\":1000,\"code_length\":8,\"code_reverse_order\":true}", 2));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(1, -10, "Not validated."), Result(2)}));
    // The first answer is the refusal, with nothing published before it. For the accepted request
    // the settings and the clear message go out first and the success answer last.
    EXPECT_EQ(Topics(), (std::vector<std::string>{"iot/responses", "settings/nfcreader/set",
                                                  "device/clear", "iot/responses"}));
    // This profile switches the SL3 reading off; the secure profile, tested further down, sends
    // false in the same place.
    EXPECT_NE(On("settings/nfcreader/set")[0].find("\"disablesl3\":true"), std::string::npos);
    EXPECT_EQ(On("device/clear")[0],
              "{\"name\":\"QX-5050\",\"area\":19,\"ignoredMembers\":0,"
              "\"whichIsInterface\":6,\"whoIsUser\":\"\"}");
}

TEST_F(CloudRequestsTest, RelayProfileSwitchesRelaysBeforeItsScripts) {
    Start(kOut);
    // relay3 is 7, which is no valid state. The whole profile is refused, so relays 1 and 2 are
    // not switched although their values are fine.
    Send("iot/requests/set_relay_profile",
         Request("set_relay_profile",
                 "{\"relay1\":1,\"wait1\":3000,\"relay2\":0,\"wait2\":3000,\"relay3\":7,"
                 "\"wait3\":3000}",
                 1));
    Send("iot/requests/set_relay_profile",
         Request("set_relay_profile",
                 "{\"relay1\":1,\"wait1\":3000,\"relay2\":0,\"wait2\":3000,\"relay3\":0,"
                 "\"wait3\":3000}",
                 2));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(1, -2, "Not validated."), Result(2)}));
    // The relays are switched before the scripts are stored, and the answer comes after both.
    EXPECT_EQ(Topics(), (std::vector<std::string>{"iot/responses", "device/do/set",
                                                  "settings/deviceio/set", "iot/responses"}));
    EXPECT_EQ(On("device/do/set")[0],
              "[{\"name\":\"Relay 1\",\"state\":1},{\"name\":\"Relay 2\",\"state\":0},"
              "{\"name\":\"Relay 3\",\"state\":0}]");
    const std::string io = On("settings/deviceio/set")[0];
    // The request names no scripts for the beeper or the display, yet both must be in the message
    // with exactly this text. The length check guards the expected literal itself against a slip
    // when it is edited.
    const std::string beeper =
        "void unlock_command(){sound(2);}void lock_command(){sound(0);}void "
        "extrem_sit_command(){loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}";
    EXPECT_EQ(beeper.size(), 150u);
    EXPECT_NE(io.find("\"beeper\":\"" + beeper + "\""), std::string::npos) << io;
    // The display script as it travels in JSON: the line feed and the quotes escaped.
    const std::string display =
        "void input_a_closed(){print(\\\"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C\\n"
        "\xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xB0\\\");wait(3000);print(\\\"\\\");"
        "}";
    // The five backslashes are those of four quotes and one line feed, so the escaped text has 79
    // + 5 = 84 bytes.
    EXPECT_EQ(display.size(), 79u + 5u);  // 79 bytes, five of them written with a backslash
    EXPECT_NE(io.find("\"display\":\"" + display + "\""), std::string::npos) << io;
}

TEST_F(CloudRequestsTest, SecureReaderProfileSendsTheSectorDataFirst) {
    Start(kOut);
    // The text stops inside the key, so each request can add a key of its own length and close the
    // object.
    const std::string params =
        "{\"scan_period\":1000,\"code_length\":8,\"code_reverse_order\":false,\"block\":4,"
        "\"sector\":1,\"key\":\"";
    // 31 characters are one too few and give -1 with nothing published; 32 are accepted.
    Send("iot/requests/set_sl3_profile",
         Request("set_sl3_profile", params + std::string(31, 'A') + "\"}", 1));
    Send("iot/requests/set_sl3_profile",
         Request("set_sl3_profile", params + std::string(32, 'A') + "\"}", 2));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(1, -1, "Not validated."), Result(2)}));
    // The sector data goes out before the reader settings that turn the SL3 reading on, so the
    // reader is not told to use data that has not been sent yet.
    EXPECT_EQ(Topics(), (std::vector<std::string>{"iot/responses", "settings/nfcsecure/set",
                                                  "settings/nfcreader/set", "iot/responses"}));
    EXPECT_NE(On("settings/nfcreader/set")[0].find("\"disablesl3\":false"), std::string::npos);
}

TEST_F(CloudRequestsTest, InputsProfileKeepsTheStoredRelaySettings) {
    Start(kOut);
    // The values differ from one another where it matters: relay 2 is on, wait1 is 4000 and wait3
    // is 5000. They are looked for again at the end of the test.
    Send("iot/requests/set_relay_profile",
         Request("set_relay_profile",
                 "{\"relay1\":0,\"wait1\":4000,\"relay2\":1,\"wait2\":3000,\"relay3\":0,"
                 "\"wait3\":5000}",
                 1));
    // The settings service takes the scripts back from the broker.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
            return settings_->Record().device_io.out0[0] != '\0';
        },
        60000));
    Settle();
    // Remembers how many messages the relay profile caused, so that the comparison below starts
    // with those of the inputs requests.
    const size_t before = Topics().size();
    Send("iot/requests/set_inputs_profile",
         Request("set_inputs_profile",
                 "{\"input1\":{\"type\":1,\"config\":{\"inverted\":false,\"wait\":3000,"
                 "\"targets\":1}},\"input2\":{\"type\":0},\"input3\":{\"type\":0}}",
                 2));
    // Type 7 is refused with -11 and publishes no settings, so its answer directly follows that of
    // request 2.
    Send("iot/requests/set_inputs_profile",
         Request("set_inputs_profile", "{\"input1\":{\"type\":7}}", 3));
    Settle();
    const std::vector<std::string> topics = Topics();
    EXPECT_EQ(
        std::vector<std::string>(topics.begin() + before, topics.end()),
        (std::vector<std::string>{"settings/deviceio/set", "iot/responses", "iot/responses"}));
    EXPECT_EQ(On("iot/responses").back(), Error(3, -11, "Not validated."));
    EXPECT_EQ(On("iot/responses")[1], Result(2));
    // The relays read back from the new scripts are the stored ones.
    auto* scripts = new DiscreteOutputLogicSettingsModel(nullptr);
    const std::string io = On("settings/deviceio/set").back();
    // The change model takes over the section made with new, so it is not deleted here. scripts
    // may be used only while change exists.
    SettingsChangeModel change(scripts);  // owns the section
    ASSERT_TRUE(change.FromJsonString(io.c_str(), static_cast<int>(io.size())));
    // The published section is copied into a block of the record's form, because the relay values
    // are read back from its script text in out0.
    DeviceIoBlock block{};
    scripts->CloneTo(&block);
    RelayProfileModel relays;
    ASSERT_TRUE(relays.HandleRelayScripts(block.out0));
    EXPECT_EQ(relays.relay2->value, 1);
    EXPECT_EQ(relays.wait1->value, 4000);
    EXPECT_EQ(relays.wait3->value, 5000);
    // The same script must also hold the input function, so the inputs were added beside the relay
    // settings instead of replacing them.
    EXPECT_NE(std::string(block.out0).find("input_a_closed"), std::string::npos) << block.out0;
}

TEST_F(CloudRequestsTest, VideoAndWebrtcRequestsRefuseBadChannels) {
    Start(kOut);
    // The first request fails on its channel, 4, and the second on its empty medianat while its
    // channel is fine. Both get the same error.
    Send("iot/requests/set_webrtc",
         Request("set_webrtc",
                 "{\"channel\":4,\"medianat\":\"ice\",\"stunserver\":\"s\",\"user_stun\":\"u\","
                 "\"password_stun\":\"p\"}",
                 1));
    Send("iot/requests/set_webrtc",
         Request("set_webrtc",
                 "{\"channel\":1,\"medianat\":\"\",\"stunserver\":\"s\",\"user_stun\":\"u\","
                 "\"password_stun\":\"p\"}",
                 2));
    Send("iot/requests/set_sip_channel", Request("set_sip_channel", "{\"channel\":0}", 3));
    // -1 means no channel at all and is accepted, whereas 0 in the request before is refused.
    // get_sip_channel answers with the same -1 when no channel has the flag.
    Send("iot/requests/set_sip_channel", Request("set_sip_channel", "{\"channel\":-1}", 4));
    // A number stands where a list of channels is expected, so this counts as a parse error and
    // not as invalid settings.
    Send("iot/requests/set_video_channels", Request("set_video_channels", "{\"channels\":7}", 5));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(1, -32602, "Invalid data"),
                                        Error(2, -32602, "Invalid data"),
                                        Error(3, -32112, "Invalid settings."), Result(4),
                                        Error(5, -32699, "Has parse error.")}));
    ASSERT_EQ(On("settings/video/set").size(), 1u);
    // The one video message comes from request 4; with -1 no channel may keep its sip flag.
    EXPECT_EQ(On("settings/video/set")[0].find("\"sip\":true"), std::string::npos);
}

TEST_F(CloudRequestsTest, WebrtcAndVideoChannelsChangeTheStoredSections) {
    std::string channels;
    {
        // The channel list for the second request is written by the model from the stored record,
        // so the request has the form that the bridge itself reads. The lock is held while the
        // record is read.
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        VideoSettingsModel video(&settings_->Record().video);
        channels = JsonText(*video.channelList);
    }
    Start(kOut);
    Send("iot/requests/set_webrtc",
         Request("set_webrtc",
                 "{\"channel\":2,\"medianat\":\"ice\",\"stunserver\":\"stun.example:3478\","
                 "\"user_stun\":\"u\",\"password_stun\":\"pw\"}",
                 1));
    Send("iot/requests/set_video_channels",
         Request("set_video_channels", "{\"channels\":" + channels + "}", 2));
    Settle();
    EXPECT_EQ(On("iot/responses"), (std::vector<std::string>{Result(1), Result(2)}));
    // One set_webrtc request changes two sections: first the WebRTC settings, then the video
    // settings with the flag of the chosen channel. It still gets a single answer, after both.
    EXPECT_EQ(Topics(),
              (std::vector<std::string>{"settings/webrtc/set", "settings/video/set",
                                        "iot/responses", "settings/video/set", "iot/responses"}));
    // The address is joined from medianat and stunserver as ice:stun.example:3478; user and
    // password stay separate fields.
    EXPECT_NE(On("settings/webrtc/set")[0].find("\"stunAddress\":\"ice:stun.example:3478\","
                                                "\"stunUsername\":\"u\",\"stunPassword\":\"pw\""),
              std::string::npos)
        << On("settings/webrtc/set")[0];
    const std::string video = On("settings/video/set")[0];
    size_t flags = 0;
    // Counts the channels with the flag set. Exactly one may have it, so choosing a channel must
    // also clear the flag of the others.
    for (size_t at = video.find("\"webrtc\":true"); at != std::string::npos;
         at = video.find("\"webrtc\":true", at + 1)) {
        ++flags;
    }
    EXPECT_EQ(flags, 1u) << video;
    EXPECT_NE(video.find("\"id\":2,"), std::string::npos);
    // The flag has to stand after the id of channel 2 and before that of channel 3, which places
    // it inside the entry of channel 2.
    EXPECT_LT(video.find("\"id\":2,"), video.find("\"webrtc\":true")) << video;
    EXPECT_GT(video.find("\"id\":3,"), video.find("\"webrtc\":true")) << video;
}

TEST_F(CloudRequestsTest, SipChannelReadsTheStoredFlags) {
    {
        // The model works on its own copy, so clearing the flags reaches the record only through
        // CloneTo. Both steps are done under one lock.
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        VideoSettingsModel video(&settings_->Record().video);
        video.channelList->ClearSipFlags();
        video.CloneTo(&settings_->Record().video);
    }
    Start(kOut);
    Send("iot/requests/get_sip_channel", Request("get_sip_channel", "{}", 1));
    {
        // The record is changed directly while the bridge runs, without a request. The second
        // answer, 2 instead of -1, shows that the flags are read anew for each request.
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        VideoSettingsModel video(&settings_->Record().video);
        video.channelList->ById(2)->sip->value = true;
        video.CloneTo(&settings_->Record().video);
    }
    Send("iot/requests/get_sip_channel", Request("get_sip_channel", "{}", 2));
    Settle();
    EXPECT_EQ(
        On("iot/responses"),
        (std::vector<std::string>{"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"channel\":-1}}",
                                  "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"channel\":2}}"}));
}

TEST_F(CloudRequestsTest, CustomImageIsShownAndSentToTheBoardTopDown) {
    DisplayImageTimings timings;
    timings.chunkMs = 80;
    // The transfer is a local object that takes the fixture's uart_ and settings, and the bridge
    // gets a pointer to it in Start.
    DisplayImageTransfer image(uart_, *settings_, nullptr, timings);
    Start(kOut, 60000, &image);
    // A 320 x 200 picture after 1078 header bytes; row r holds the value r.
    std::vector<int> picture(BitmapModel::kPictureSize, 0);
    // The header numbers are stored low byte first, as in a BMP file: the start of the pixels at
    // 10 and the width at 18. 1078 becomes 54 and 4 (4 * 256 + 54), and 320 becomes 64 and 1.
    picture[10] = 1078 & 0xFF;
    picture[11] = 1078 >> 8;
    picture[18] = 320 & 0xFF;
    picture[19] = 320 >> 8;
    // Integer division gives the row: the 320 values from 1078 to 1397 are 0, the next 320 are 1,
    // and the last row is 199, which still fits a byte.
    for (size_t i = 1078; i < picture.size(); ++i) {
        picture[i] = static_cast<int>((i - 1078) / 320);
    }
    std::string bitmap = "{\"bitmap\":[";
    for (size_t i = 0; i < picture.size(); ++i) {
        bitmap += (i ? "," : "") + std::to_string(picture[i]);
    }
    bitmap += "]}";
    Send("iot/requests/set_custom_image", Request("set_custom_image", bitmap, 9));
    Settle();
    EXPECT_EQ(On("iot/responses"), std::vector<std::string>{Result(9)});
    ASSERT_EQ(On("settings/display/set").size(), 1u);
    // Sending a picture also selects it: the display settings go out with welcomeDisplay 3.
    EXPECT_NE(On("settings/display/set")[0].find("\"welcomeDisplay\":3"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return !uart_.Frames(0x39).empty(); }, 60000));
    const std::vector<uint8_t> chunk = uart_.Frames(0x39)[0].payload;
    ASSERT_GE(chunk.size(), 6u + 1078u + 320u);
    // The payload has 6 bytes before the picture, then the 1078 header bytes, then the rows. The
    // first row sent is the last one of the request, 199, and the next is 198, so the rows are
    // reversed on the way to the board.
    EXPECT_EQ(chunk[6 + 1078], 199);
    EXPECT_EQ(chunk[6 + 1078 + 320], 198);
    // image goes at the end of this body, while bridge_ is a member and would outlive it, still
    // holding the pointer.
    bridge_.reset();  // before the transfer it uses
}

TEST_F(CloudRequestsTest, CustomImageNeedsTheCustomPictureAndAWholeBitmap) {
    {
        // Set before Start, so that the bridge finds another picture than the custom one, which is
        // 3, and get_custom_image is refused.
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        settings_->Record().display.welcomeDisplay = 1;
    }
    Start(kOut);
    Send("iot/requests/get_custom_image", Request("get_custom_image", "{}", 1));
    std::string bitmap = "{\"bitmap\":[";
    // The condition i + 1 < kPictureSize leaves out the last value, so the bitmap is exactly one
    // byte short.
    for (size_t i = 0; i + 1 < BitmapModel::kPictureSize; ++i) {
        bitmap += i ? ",7" : "7";
    }
    bitmap += "]}";
    Send("iot/requests/set_custom_image", Request("set_custom_image", bitmap, 2));
    Settle();
    // Both refusals share the code -32599, so it is the text that tells them apart.
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(1, -32599, "Image not installed."),
                                        Error(2, -32599, "Invalid bitmap size.")}));
    // The short bitmap must be refused before the display is switched to the custom picture.
    EXPECT_TRUE(On("settings/display/set").empty());
}

}  // namespace

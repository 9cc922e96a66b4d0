// The settings cache's mirror: what each topic does to its record, the warnings of payloads that
// do not parse, key-by-key partial reads, the SIP change notice and the starting values.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/SettingsCache.h"
#include "common/runtime/MqttConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// A complete section with both account strings left empty: the cache still takes it as valid, so
// the SIP test can use it as its good payload without naming an account.
const char kValidSip[] = R"({"account0":"","account1":"","regTimeout":30,"regCycleInterval":5,)"
                         R"("regAttemptsInCycle":3})";

// Drives the cache by calling OnMessage directly. The connection is created but never started
// here, so no broker is needed. GoogleTest builds a new fixture for each test, which gives every
// test a cache at its starting values and both counters at zero.
class SettingsCacheSectionsTest : public ::testing::Test {
protected:
    // Runs on the caller's thread, so whatever the cache does inside OnMessage is finished when
    // this returns and a test can check records and counters on the next line. The length goes
    // along explicitly; an empty payload arrives as length 0.
    void Deliver(const std::string& topic, const std::string& payload) {
        cache_.OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }

    // Member order matters here: members are built top to bottom and destroyed in reverse, so the
    // root exists before the connection and the cache and outlives both.
    ScratchRoot root_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    int sipChanges_ = 0;
    int userLists_ = 0;
    // Must stay the last member. It is built from connection_, and its callbacks capture this and
    // write to the counters above, so those have to be initialised before it and still exist while
    // it is being destroyed.
    SettingsCache cache_{connection_, [this] { ++sipChanges_; },
                         [this](const ApiUserList&) { ++userLists_; }};
};

// The thirty-two topics it keeps, and the four sections it watches only for the verdicts of the
// changes sent to them; the broker log topic is no answer and not among them.
TEST_F(SettingsCacheSectionsTest, SubscribesTheThirtySevenTopics) {
    const char* topics[] = {
        "settings/updates/ftp/get",
        "settings/backup/get",
        "settings/photoevents/ftp/get",
        "settings/photoevents/get",
        "settings/syslog/get",
        "settings/common/get",
        "settings/lan/get",
        "device/info",
        "users/list",
        "settings/security/get",
        "device/answers",
        "sound/answers",
        "sysconfig/answers",
        "settings/sip/get",
        "settings/display/get",
        "settings/wiegandreader/get",
        "settings/nfcreader/get",
        "settings/facedetection/get",
        "settings/audio/get",
        "settings/audioapp/get",
        "settings/audionotify/get",
        "settings/audiortsp/get",
        "settings/video/get",
        "settings/qvnevents204/get",
        "settings/incoming/get",
        "settings/time/get",
        "settings/webrtc/get",
        "settings/osd/get",
        "settings/ukd/get",
        "settings/ports/get",
        "settings/mode/freepassage/get",
        "settings/motiondetection/get",
        "settings/ble/get",
        "settings/deviceio/get",
        "settings/mode/autokeycollection/get",
        "settings/mode/dooropenanykey/get",
        "settings/mode/ukdnotify/get",
    };
    // The count and the loop need each other: HasTopic finds a listed topic that is gone, while
    // the count catches an extra one that the list does not name. A new subscription has to be
    // added in both places.
    EXPECT_EQ(37u, cache_.GetTopics().size());
    for (const char* topic : topics) {
        EXPECT_TRUE(cache_.HasTopic(topic)) << topic;
    }
    // A name of the same shape as the subscribed ones must still be turned down, so matching
    // "settings/.../get" loosely would fail here.
    EXPECT_FALSE(cache_.HasTopic("settings/nfcsecure/get"));
    EXPECT_FALSE(cache_.HasTopic("events/syslog"));
}

// Sends five bad payloads to each of 32 topics, 160 deliveries in all, and compares the whole log
// each time, so a second line or a changed wording fails as much as a missing warning. The
// subscribed topics left out of the table are users/list, deviceio, autokeycollection,
// dooropenanykey and ukdnotify.
TEST_F(SettingsCacheSectionsTest, BrokenPayloadOnEachSectionLogsItsWarningAndNothingElse) {
    const struct {
        const char* topic;
        const char* warning;  // "" for none
    } cases[] = {
        {"settings/common/get", "[W] error while parsing common settings"},
        {"device/info", ""},
        {"settings/lan/get", "[W] error while parsing lan settings"},
        {"settings/security/get", "[W] error while parsing password policy settings"},
        {"device/answers", ""},
        {"sound/answers", ""},
        {"sysconfig/answers", ""},
        {"settings/sip/get", "[W] error while parsing sip settings"},
        {"settings/display/get", "[W] error while parsing display settings"},
        {"settings/syslog/get", "[W] syslog settings parse failed"},
        {"settings/updates/ftp/get", "[W] ftp update settings parse failed"},
        {"settings/backup/get", "[W] ftp backup settings parse failed"},
        {"settings/photoevents/ftp/get", "[W] ftp image server settings parse failed"},
        {"settings/photoevents/get", "[W] ftp image event settings parsing failed"},
        {"settings/wiegandreader/get", "[W] wiegand settings parse failed"},
        {"settings/nfcreader/get", "[W] nfc reader settings parse failed"},
        {"settings/facedetection/get", "[W] face detection settings parse failed"},
        {"settings/motiondetection/get", "[W] motion detection settings parse failed"},
        {"settings/audio/get", "[W] system audio settings parse failed"},
        {"settings/audioapp/get", "[W] app audio settings parse failed"},
        {"settings/audionotify/get", "[W] notify speaker settings parse failed"},
        {"settings/audiortsp/get", "[W] rtsp audio settings parse failed"},
        {"settings/video/get", "[W] error while parsing video settings"},
        {"settings/qvnevents204/get", "[W] door left open timeout parse failed"},
        {"settings/incoming/get", "[W] incoming call settings parse failed"},
        {"settings/time/get", "[W] error while parsing time settings"},
        {"settings/webrtc/get", "[W] webrtc settings parse failed"},
        {"settings/osd/get", "[W] error while parsing osd settings"},
        {"settings/ukd/get", "[W] error while parsing ukd settings"},
        {"settings/ports/get", "[W] ports settings parse failed"},
        {"settings/ble/get", "[W] ble settings parse failed"},
        {"settings/mode/freepassage/get", "[W] free passage mode settings parse failed"},
    };
    // The payloads fail in different ways: "{" and "" are not JSON, "[]" and "null" are JSON but
    // not objects, and {"a":1} is an object with none of the expected keys. A section has to
    // answer all of them with the same single warning.
    for (const char* garbage : {"{", "[]", "", "{\"a\":1}", "null"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.topic) + " <- " + garbage);
            // Created anew for every delivery, so lines logged for the previous topic cannot count
            // towards this one.
            LogCapture log;
            Deliver(c.topic, garbage);
            std::vector<std::string> expected;
            // For a topic without a warning the expected list stays empty, which turns the
            // comparison below into a check that nothing was logged.
            if (*c.warning != '\0') {
                expected.push_back(c.warning);
            }
            EXPECT_EQ(expected, log.Lines());
        }
    }
    // The loop sent five broken SIP sections, and none of them may count as a change.
    EXPECT_EQ(0, sipChanges_);
    EXPECT_FALSE(cache_.GetSecuritySettings().IsValid());
}

TEST_F(SettingsCacheSectionsTest, EveryRecordStartsEmptyAndInvalid) {
    EXPECT_FALSE(cache_.GetCommonSettings().IsValid());
    EXPECT_FALSE(cache_.GetLanSettings().IsValid());
    EXPECT_FALSE(cache_.GetSipSettings().IsValid());
    EXPECT_FALSE(cache_.GetDisplaySettings().IsValid());
    EXPECT_FALSE(cache_.GetFaceDetectionSettings().IsValid());
    EXPECT_FALSE(cache_.GetAudioSystemSettings().IsValid());
    EXPECT_FALSE(cache_.GetAudioAppSettings().IsValid());
    EXPECT_FALSE(cache_.GetAudioRtspSettings().IsValid());
    EXPECT_FALSE(cache_.GetPortsSettings().IsValid());
    EXPECT_FALSE(cache_.GetBleSettings().IsValid());
    EXPECT_FALSE(cache_.GetFreePassageSettings().IsValid());
    EXPECT_FALSE(cache_.GetVideoSettings().IsValid());
    EXPECT_FALSE(cache_.GetAudioNotifySettings().IsValid());
    EXPECT_FALSE(cache_.GetTimeSettings().IsValid());
    EXPECT_FALSE(cache_.GetOsdSettings().IsValid());
    EXPECT_FALSE(cache_.GetUkdSettings().IsValid());
    EXPECT_FALSE(cache_.GetMotionDetectionSettings().IsValid());
    // The getter hands back a record that is kept here by value, so the three checks look at one
    // and the same state.
    const ApiPasswordPolicy policy = cache_.GetSecuritySettings();
    EXPECT_FALSE(policy.IsValid());
    EXPECT_EQ(0, policy.pwdMinLength);
    EXPECT_FALSE(policy.pwdComplexity);
    // From here on the starting state is read from single fields instead of IsValid.
    EXPECT_EQ(0, cache_.GetFtpBackupSettings().recurrenceMode);
    EXPECT_TRUE(cache_.GetPhotoEventsSettings().events.empty());
    EXPECT_EQ("", cache_.GetWebrtcSettings().stunAddress);
    EXPECT_EQ("", cache_.GetDeviceInfo().mac);
    EXPECT_EQ(0, cache_.GetDoorLeftOpenTimeout());
    // The MTU is an exception among the starting values: it is 1500 although the LAN record is
    // still invalid. A plausible number in a record is therefore no sign that a section has
    // arrived; IsValid is.
    EXPECT_EQ(1500, cache_.GetLanSettings().mtu);
}

// These sections are read key by key straight into the stored record. A failed read therefore
// leaves a mixture: new values up to the key that failed, earlier values from there on.
TEST_F(SettingsCacheSectionsTest, KeyByKeyReadsKeepWhatCameBeforeTheMissingKey) {
    // Fills all three fields first, so that the checks below can tell a kept value from one that
    // was never set.
    Deliver("settings/webrtc/get",
            R"({"stunAddress":"s1","stunUsername":"u1","stunPassword":"p1"})");
    {
        LogCapture log;
        // The address is read and becomes "a". The username is missing, so reading stops there,
        // and the password "b" is not taken although it is in the payload: the record ends as a,
        // u1, p1.
        Deliver("settings/webrtc/get", R"({"stunAddress":"a","stunPassword":"b"})");
        EXPECT_EQ(std::vector<std::string>{"[W] webrtc settings parse failed"}, log.Lines());
    }
    ApiWebrtcSettings webrtc = cache_.GetWebrtcSettings();
    EXPECT_EQ("a", webrtc.stunAddress);
    EXPECT_EQ("u1", webrtc.stunUsername);
    EXPECT_EQ("p1", webrtc.stunPassword);

    // A key of another kind stops the read there too.
    Deliver("settings/backup/get",
            R"({"address":"h","user":"u","password":"p","dir":"d","recurrenceMode":2,)"
            R"("mon":true,"tue":"yes","wed":true})");
    // "tue" is a string where a boolean is needed. Everything up to "mon" has been stored by then,
    // while "wed" is never reached and keeps its starting false even though the payload says true.
    ApiFtpBackupSettings backup = cache_.GetFtpBackupSettings();
    EXPECT_EQ("h", backup.address);
    EXPECT_EQ(2, backup.recurrenceMode);
    EXPECT_TRUE(backup.mon);
    EXPECT_FALSE(backup.wed);

    Deliver("settings/nfcreader/get",
            R"({"periodReadingMs":300,"disablesl3":true,"codeLength":7,"reverseDataOrder":true,)"
            R"("findReverseCode":false,"useUidLength":true})");
    ApiNfcReaderSettings nfc = cache_.GetNfcReaderSettings();
    EXPECT_EQ(300, nfc.periodReadingMs);
    EXPECT_EQ(7, nfc.codeLength);
    EXPECT_TRUE(nfc.useUidLength);

    Deliver("settings/qvnevents204/get", R"({"seconds":45})");
    // The quoted "60" is not converted to a number, so the read fails and the 45 from the delivery
    // before stays.
    Deliver("settings/qvnevents204/get", R"({"seconds":"60"})");
    EXPECT_EQ(45, cache_.GetDoorLeftOpenTimeout());

    Deliver("settings/incoming/get", R"({"proxyToUkd":true,"ownNumber":"101"})");
    EXPECT_TRUE(cache_.GetIncomingSettings().proxyToUkd);
    EXPECT_EQ("101", cache_.GetIncomingSettings().ownNumber);

    Deliver("settings/updates/ftp/get",
            R"({"address":"f","user":"u","password":"p","dir":"d","file":"fw.bin"})");
    EXPECT_EQ("fw.bin", cache_.GetFtpUpdateSettings().file);

    Deliver("settings/syslog/get", R"({"server":"10.0.0.9","protocol":"tcp"})");
    EXPECT_EQ("10.0.0.9", cache_.GetSyslogSettings().server);
    EXPECT_EQ("tcp", cache_.GetSyslogSettings().protocol);
}

// Two topics fill one record: the server fields come from photoevents/ftp, the event codes from
// photoevents. A delivery on one must leave the other's part alone, which is why the address is
// checked again after several code lists.
TEST_F(SettingsCacheSectionsTest, PhotoEventCodesAndTheirServerComeFromTwoTopics) {
    Deliver("settings/photoevents/ftp/get",
            R"({"address":"ftp.local","user":"u","password":"p","dir":"/in"})");
    Deliver("settings/photoevents/get", R"({"photoEvents":[5,9]})");
    {
        LogCapture log;
        // The old codes 5 and 9 go as soon as an array arrives, and the new ones are added until
        // the first element that is no number. The result is {1, 2}: neither the old list nor an
        // empty one.
        Deliver("settings/photoevents/get", R"({"photoEvents":[1,2,"x"]})");
        EXPECT_TRUE(log.Contains("[W] ftp image event settings parsing failed"));
    }
    EXPECT_EQ((std::vector<int32_t>{1, 2}), cache_.GetPhotoEventsSettings().events);
    // Without a photoEvents array there is nothing to replace the list with, so a missing key and
    // a string value both leave {1, 2} in place.
    Deliver("settings/photoevents/get", R"({"other":[3]})");
    Deliver("settings/photoevents/get", R"({"photoEvents":"3"})");
    ApiPhotoEventsSettings photo = cache_.GetPhotoEventsSettings();
    EXPECT_EQ((std::vector<int32_t>{1, 2}), photo.events);
    EXPECT_EQ("ftp.local", photo.address);
    EXPECT_EQ("/in", photo.dir);
}

// Unlike the key-by-key sections, a missing or mistyped key here does not end the read and logs
// nothing; the field just keeps its earlier value.
TEST_F(SettingsCacheSectionsTest, DeviceInfoTakesEachKeyOnItsOwnWithoutWarning) {
    Deliver("device/info",
            R"({"product":"QX","uuid":"u-1","serial_number":"S1","mac":"aa","worktime":9,)"
            R"("camera_hw":2,"board_hw":3,"periph_board_rev":"r2","camera_sw":"c1"})");
    LogCapture log;
    // Of the three keys only "mac" has the right kind. "worktime" as a string and "uuid" as a
    // number are passed over, so 9 and "u-1" stay, as do the fields the payload does not mention.
    Deliver("device/info", R"({"mac":"bb","worktime":"x","uuid":7})");
    EXPECT_TRUE(log.Lines().empty());
    ApiDeviceInfo info = cache_.GetDeviceInfo();
    EXPECT_EQ("bb", info.mac);
    EXPECT_EQ("QX", info.product);
    EXPECT_EQ("u-1", info.uuid);
    EXPECT_EQ(9, info.worktime);
    EXPECT_EQ(3, info.board_hw);
    EXPECT_EQ("r2", info.periph_board_rev);
}

// The first valid section is the start of the record, not a change to it, so it is not reported.
// The earlier broken "{" does not use up that exemption.
TEST_F(SettingsCacheSectionsTest, OnlySipChangesAfterTheFirstValidSectionAreReported) {
    Deliver("settings/sip/get", "{");
    Deliver("settings/sip/get", kValidSip);
    EXPECT_EQ(0, sipChanges_);
    EXPECT_TRUE(cache_.GetSipSettings().IsValid());
    // A section that lacks keys neither raises the notice nor invalidates the record that was
    // valid before.
    Deliver("settings/sip/get", R"({"account0":""})");
    EXPECT_EQ(0, sipChanges_);
    EXPECT_TRUE(cache_.GetSipSettings().IsValid());
    Deliver("settings/sip/get", kValidSip);
    // The same text as the line before, and as the first valid section, yet both deliveries are
    // counted. The notice means that a valid section came in again, not that its content differs.
    Deliver("settings/sip/get", kValidSip);
    EXPECT_EQ(2, sipChanges_);
}

// These sections are refused as a whole, in contrast to the key-by-key ones.
TEST_F(SettingsCacheSectionsTest, SectionsWithTheirOwnParsersAreCachedAndCopied) {
    Deliver("settings/security/get", R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":30})");
    ApiPasswordPolicy policy = cache_.GetSecuritySettings();
    ASSERT_TRUE(policy.IsValid());
    EXPECT_EQ(R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":30})", policy.ToRestJson());
    // A later broken section never replaces the last good one.
    for (const char* broken : {R"({"pwdComplexity":false,"pwdMinLength":"8"})", "{", "null"}) {
        // The first broken payload shows the difference best: pwdComplexity is a proper false and
        // precedes the bad pwdMinLength. Read key by key it would have turned the stored true into
        // false; the JSON compared below shows that it did not.
        Deliver("settings/security/get", broken);
        EXPECT_TRUE(cache_.GetSecuritySettings().IsValid()) << broken;
        EXPECT_EQ(R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":30})",
                  cache_.GetSecuritySettings().ToRestJson());
    }

    Deliver("settings/audionotify/get", R"({"volume":7,"enableEndConversationSound":true})");
    EXPECT_TRUE(cache_.GetAudioNotifySettings().IsValid());
    EXPECT_EQ(7, cache_.GetAudioNotifySettings().volume);
    Deliver("settings/audiortsp/get", R"({"codec":2,"mic":9})");
    EXPECT_EQ(9, cache_.GetAudioRtspSettings().mic);
    Deliver("settings/audioapp/get",
            R"({"sipMic":1,"sipVolume":2,"ukdMic":3,"ukdVolume":4,"webrtcMic":5,)"
            R"("sipIncomingVolume":6,"sipProxyVolume":7,"ignoreCustomUkdAudioSettings":true})");
    EXPECT_TRUE(cache_.GetAudioAppSettings().IsValid());
    Deliver("settings/audio/get",
            R"({"volume":10,"mic":11,"VQEMode":1,"AutoMicGain":true,"anr":false,)"
            R"("EchoMode":2,"EchoParamLine":"{}","SampleRate":8000})");
    // EchoParamLine is a string whose text happens to be "{}", not a nested object, and it has to
    // come back as that text. The payload's keys begin with a capital while the record's members
    // do not.
    ApiSystemAudioSettings system = cache_.GetAudioSystemSettings();
    EXPECT_TRUE(system.IsValid());
    EXPECT_EQ(8000, system.sampleRate);
    EXPECT_EQ("{}", system.echoParamLine);
}

// Readers on other threads always see one whole section, never a mix of two.
TEST_F(SettingsCacheSectionsTest, CopiesAreNeverTornWhileSectionsAreReplaced) {
    // Different letters and different lengths, both long enough that std::string normally keeps
    // the text on the heap, so a copy made during an unguarded replacement would have a good
    // chance of showing a mismatch.
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    // Puts the same text in all three fields. That is the rule the reader checks: in a whole
    // section the fields are equal, and any difference means a mix of two sections.
    auto section = [](const std::string& text) {
        return R"({"stunAddress":")" + text + R"(","stunUsername":")" + text +
               R"(","stunPassword":")" + text + R"("})";
    };
    const std::string first = section(a);
    const std::string second = section(b);
    std::atomic<bool> stop{false};
    // Alternates the two sections without a pause, even rounds the first and odd rounds the
    // second, so that the record keeps changing under the reader.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            Deliver("settings/webrtc/get", i % 2 == 0 ? first : second);
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        // Copies taken before the writer's first delivery hold three empty strings, which are
        // equal too, so the reader need not wait for the writer to begin.
        ApiWebrtcSettings copy = cache_.GetWebrtcSettings();
        if (copy.stunAddress != copy.stunUsername || copy.stunUsername != copy.stunPassword) {
            ++torn;
        }
    }
    // Has to come before the join: the writer loops until it sees the flag, and join would
    // otherwise never return.
    stop = true;
    writer.join();
    EXPECT_EQ(0, torn);
}

TEST(ApiCommonSettings, ReadsAllThirtyTwoKeysAndWritesThemBack) {
    // The keys stand in the order in which ToMqttJson writes them, because the result is compared
    // as text; moving a key here or in the writer breaks the test even if the values are right.
    const std::string written =
        R"({"enteredNumberTimeoutSecs":5,"backlightPeriodSecs":6,"ringingDurationMaxSecs":30,)"
        R"("callDurationMaxSecs":120,"sosButtonEnable":true,"sosNumber":"SOS",)"
        R"("conciergeButtonEnable":false,"conciergeNumber":"","buzzerEnabled":true,)"
        R"("logBufSize":100,"discreteInputForOutsideButton":-1,"outsideButtonNumber":"",)"
        R"("dtmfCodeLen":1,"dtmfCode1":"1","dtmfCode2":"2","dtmfCode3":"3","dtmfOutCode":"#",)"
        R"("internalDtmfEnabled":true,"dtmfOutMode":2,"accelerometerSensitivity":4,)"
        R"("onvifEnabled":true,"lightSensorModeEnable":false,"backlightDayBrightness":80,)"
        R"("backlightNightBrightness":20,"backlightIncreaseBrightness":1,)"
        R"("keepAnalogCalling":false,"ignoreEarlyMedia":true,"callCancelType":3,)"
        R"("conferenceType":1,"outputsSet":5,"useDifferentCallPicture":false,"useGateMode":true})";
    ApiCommonSettings common;
    common.FromMqttJson(written);
    ASSERT_TRUE(common.IsValid());
    // Negative values are accepted for this field and survive the round trip.
    EXPECT_EQ(-1, common.discreteInputForOutsideButton);
    EXPECT_EQ(written, common.ToMqttJson());

    ApiCommonSettings partial;
    std::string withoutLast = written;
    // The 19 characters are the comma, the quoted key, the colon and "true". The closing brace
    // stays, so the text is still valid JSON and lacks just the last key.
    withoutLast.replace(withoutLast.find(",\"useGateMode\":true"), 19, "");
    partial.FromMqttJson(withoutLast);
    EXPECT_FALSE(partial.IsValid());
    // An invalid record is not an empty one: fields read before the gap already hold the new
    // values, so callers must look at IsValid first.
    EXPECT_TRUE(partial.ignoreEarlyMedia);
    std::string tooBig = written;
    // Replaces the 16 characters of the key and its 100 by 2147483648, one more than a signed
    // 32-bit integer can hold. The read must fail rather than wrap round to a negative size.
    tooBig.replace(tooBig.find("\"logBufSize\":100"), 16, "\"logBufSize\":2147483648");
    ApiCommonSettings big;
    big.FromMqttJson(tooBig);
    EXPECT_FALSE(big.IsValid());
}

// Builds a UKD payload from the given tables followed by the number keys. The tables come without
// outer braces or a trailing comma and must not be empty, since a comma is written right after
// them. ringType comes last, so leaving it out gives a section that is complete except for its
// final number.
std::string UkdForm(const std::string& tables, int kkmtype, bool withRingType = true) {
    std::string text = "{" + tables + R"(,"kkmtype":)" + std::to_string(kkmtype) +
                       R"(,"mode":1,"analogLineVoltageIdle":1,"analogLineVoltageLifted":2,)"
                       R"("analogLineVoltageButtonPressed":3,"digiLineVoltageLifted":4,)"
                       R"("digiLineTimingsStartMs":5,"digiLineTimingsStopMs":6,)"
                       R"("digiLineTimingsCountPulse0Us":7,"digiLineTimingsCountPulse1Us":8,)"
                       R"("digiLineTimingsButtonPressPulseMs":9,"kkmTimingsStartMs":10,)"
                       R"("kkmTimingsStopMs":11,"kkmTimingsCountPulse0Us":12,)"
                       R"("kkmTimingsCountPulse1Us":13,"ringVolume":14)";
    if (withRingType) {
        text += R"(,"ringType":15)";
    }
    return text + "}";
}

// The cases fix the limits of a table cell: 0 and 50001 are refused, 50000 is accepted. The number
// 2 may stand in both hundred1 and hundred2 when kkmtype is 1 but not when it is 2, and a repeated
// 4 within digitHandset is refused even with type 1.
TEST(ApiUkdSettings, TablesAreCheckedForTheSwitchModelBeforeTheNumbers) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        // A new record's tables hold zeros, which no check lets through.
        {UkdForm(R"("hundred1":[1,2],"hundred2":[2,3])", 1), false},
        {UkdForm(R"("hundred1":[1,2],"hundred2":[2,3],"digitHandset":[])", 1), true},
        {UkdForm(R"("hundred1":[1,2],"hundred2":[2,3],"digitHandset":[])", 2), false},
        {UkdForm(R"("hundred1":[0],"digitHandset":[])", 1), false},
        {UkdForm(R"("hundred1":[50001],"digitHandset":[])", 1), false},
        {UkdForm(R"("hundred1":[50000],"digitHandset":[])", 1), true},
        {UkdForm(R"("hundred1":[1],"digitHandset":[4,4])", 1), false},
        {UkdForm(R"("hundred1":[1],"digitHandset":[])", 1, false), false},
        {UkdForm(R"("other":[1])", 1), false},
        {UkdForm(R"("hundred1":"1","digitHandset":[])", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new record for every case, because tables stay in a record between reads and would
        // otherwise carry over into the next case.
        ApiUkdSettings ukd;
        ukd.FromMqttJson(c.text);
        EXPECT_EQ(c.valid, ukd.IsValid());
    }

    // The grid alone keeps the earlier hundred tables; the written form carries every cell.
    ApiUkdSettings ukd;
    // hundred2 is not sent and still holds its starting zeros, yet the record becomes valid.
    ukd.FromMqttJson(UkdForm(R"("hundred1":[7,8],"hundred3":[9],"digitHandset":[])", 1));
    ASSERT_TRUE(ukd.IsValid());
    // The handset list ends at the "x": 11 is kept, 12 is not reached, and the section still
    // counts as valid.
    ukd.FromMqttJson(UkdForm(R"("digitHandset":[11,"x",12])", 1));
    ASSERT_TRUE(ukd.IsValid());
    EXPECT_EQ((std::vector<int32_t>{7, 8}), ukd.hundred[0]);
    EXPECT_EQ((std::vector<int32_t>{11}), ukd.digitHandset);
    // hundred is indexed from zero, so hundred[1] is the table named hundred2, still at its
    // starting size of 100 cells.
    EXPECT_EQ(100u, ukd.hundred[1].size());
    const std::string form = ukd.ToMqttJson();
    // The written order differs from that of UkdForm: mode and kkmtype lead, the numbers follow,
    // and the tables come after ringType with digitHandset at the very end.
    EXPECT_EQ(0u, form.find(R"({"mode":1,"kkmtype":1,"analogLineVoltageIdle":1,)"));
    EXPECT_NE(std::string::npos, form.find(R"("ringType":15,"hundred1":[7,8],"hundred2":[0,)"));
    EXPECT_NE(std::string::npos, form.find(R"("hundred3":[9],)"));
    EXPECT_NE(std::string::npos, form.find(R"(,"digitHandset":[11]})"));

    ApiUkdSettings same;
    same.FromMqttJson(form);
    EXPECT_TRUE(same.Equals(ukd));
    // Equals compares the settings and not the valid flag, so clearing the flag changes nothing.
    same.valid = false;
    EXPECT_TRUE(same.Equals(ukd));
    // One more zero makes 101 cells against 100. Tables of different length are unequal even when
    // the extra cell holds the starting value.
    same.hundred[1].push_back(0);
    EXPECT_FALSE(same.Equals(ukd));
}

}  // namespace

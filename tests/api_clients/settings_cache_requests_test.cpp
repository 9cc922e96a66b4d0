// The settings cache's writing side: each setter's topic, flag and exact payload, the conditions
// that send nothing, and the waits of the section, device and account requests against scripted
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/clients/SettingsCache.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/StaticTables.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/StopSignal.h"
#include "json/JsonText.h"
#include "shared/settings/AnalogAudioSettingsModel.h"
#include "shared/settings/ParametersModel.h"
#include "shared/settings/SystemAudioSettingsModel.h"
#include "shared/settings/UkdSettingsModel.h"
#include "tests/support/ScratchRoot.h"

namespace {

// The intercom's default section as it publishes it: a whole section it takes.
template <class Model>
std::string SectionText() {
    Model model(nullptr);
    return JsonText(model);
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sent {
    std::string topic;
    std::string text;
    int flag;
    bool operator==(const Sent& other) const {
        return topic == other.topic && text == other.text && flag == other.flag;
    }
};

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << sent.topic << " [" << sent.flag << "] " << sent.text;
}

// The verdict wait of the cache under test: a section that does not come back costs this much.
constexpr int32_t kWaitMs = 300;
// For a cache whose checks prove that a call did not wait for a verdict: far longer than a loaded
// machine can delay a call that does not wait.
constexpr int32_t kLongWaitMs = 60000;

// The scripts rewritten to a door-left-open time of 30 s, as the change expects them and as the
// intercom publishes them.
const char kScriptsAt30[] = R"({"out2":"void input_c_opened(){wait(30000);signal(9);}"})";
const char kDeviceIoAt30[] =
    R"({"out0":"a","out1":"b","out2":"void input_c_opened(){wait(30000);signal(9);}",)"
    R"("beeper":"","display":""})";

// Records what the cache sends; a script may answer a topic at once, as a peer would, through the
// cache's own message handling. With echo on, a settings change comes back at once on its get
// topic as the section the intercom would publish; with refuse on, nothing can be sent.
class RecordingCache : public SettingsCache {
public:
    using Answer = std::vector<std::pair<std::string, std::string>>;

    explicit RecordingCache(std::shared_ptr<MqttConnection> connection, int32_t waitMs = kWaitMs)
        : SettingsCache(std::move(connection), nullptr, nullptr, waitMs) {
        SetAccountVerdictWaitMs(500);
    }

    void Deliver(const std::string& topic, const std::string& payload) {
        OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }
    void AnswerOn(const std::string& topic, Answer answer) { answers_[topic] = std::move(answer); }

    std::vector<Sent> sent;
    // The topic whose publish fails, as with the broker away.
    std::string failing;
    bool echo = false;
    bool refuse = false;

protected:
    int Publish(const char* topic, const std::string& text, int flag) override {
        if (refuse || topic == failing) {
            return 14;  // no connection
        }
        sent.push_back({topic, text, flag});
        const std::string name = topic;
        const size_t settings = text.find(R"("settings":)");
        if (echo && name.rfind("settings/", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, "/set") == 0 && settings != std::string::npos) {
            const size_t start = settings + 11;
            Deliver(name.substr(0, name.size() - 4) + "/get",
                    text.substr(start, text.rfind('}') - start));
        }
        auto found = answers_.find(topic);
        if (found != answers_.end()) {
            for (const auto& [answerTopic, payload] : found->second) {
                Deliver(answerTopic, payload);
            }
        }
        return 0;
    }
    int PublishRaw(const char* topic, const std::vector<uint8_t>& data, int flag) override {
        return Publish(topic, std::string(data.begin(), data.end()), flag);
    }
    int PublishOnce(const char* topic, const std::string& text) override {
        return Publish(topic, text, 0);
    }

private:
    std::map<std::string, Answer> answers_;
};

std::string Envelope(const std::string& settings, const std::string& user = "api") {
    return R"({"username":")" + user + R"(","interface":2,"settings":)" + settings + "}";
}

const char kUsers[] = R"([{"name":"admin","password":"****","role":255,"rights":0},)"
                      R"({"name":"bob","password":"****","role":40,"rights":0},)"
                      R"({"name":"cu1","password":"****","role":500,"rights":3}])";

class SettingsCacheRequestsTest : public ::testing::Test {
protected:
    ScratchRoot root_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    RecordingCache cache_{connection_};
};

TEST_F(SettingsCacheRequestsTest, SectionSettersSendTheEnvelopeWithTheirExactObject) {
    ApiFtpBackupSettings backup;
    backup.address = "h";
    backup.user = "u";
    backup.password = "p\"q";
    backup.dir = "/b";
    backup.recurrenceMode = 1;
    backup.tue = true;
    backup.sun = true;
    backup.hours = 3;
    backup.minutes = 4;
    backup.dayOfMonth = 5;
    ApiWebrtcSettings webrtc{"stun.local", "su", "sp"};
    ApiNfcSecureSettings secure{3, 2, "000102030405060708090a0b0c0d0e0f"};
    ApiIncomingSettings incoming{true, "12"};
    ApiWiegandReaderSettings wiegand;
    wiegand.typeWiegand = 34;
    wiegand.enableSupply = true;
    wiegand.ledMode = 2;
    ApiNfcReaderSettings nfc{500, true, 7, false, true, false};
    ApiNotifyAudioSettings notify;
    notify.volume = 9;
    ApiRtspAudioSettings rtsp;
    rtsp.codec = 1;
    rtsp.mic = 15;
    // Whole sections: the intercom refuses a set with members missing, so none goes out.
    const std::string audio = [] {
        SystemAudioSettingsModel model(nullptr);
        ParametersModel parameters;
        model.EchoParamLine->SetValue(JsonText(parameters).c_str());
        return JsonText(model);
    }();
    const std::string audioApp = SectionText<AnalogAudioSettingsModel>();
    ApiPasswordPolicy policy;
    policy.pwdComplexity = true;
    policy.pwdMinLength = 8;

    const struct {
        std::function<SettingsVerdict()> call;
        std::vector<Sent> sent;
    } cases[] = {
        {[&] { return cache_.SetFtpUpdateSettings("a", "u", "p", "d", "f.bin", "api"); },
         {{"settings/updates/ftp/set",
           Envelope(R"({"address":"a","user":"u","password":"p","dir":"d","file":"f.bin"})"), 0}}},
        {[&] { return cache_.SetFtpBackupSettings(backup, "api"); },
         {{"settings/backup/set",
           Envelope(R"({"address":"h","user":"u","password":"p\"q","dir":"/b",)"
                    R"("recurrenceMode":1,"mon":false,"tue":true,"wed":false,"thu":false,)"
                    R"("fri":false,"sat":false,"sun":true,"hours":3,"minutes":4,"dayOfMonth":5})"),
           0}}},
        {[&] { return cache_.SetWebrtcSettings(webrtc, "op"); },
         {{"settings/webrtc/set",
           Envelope(R"({"stunAddress":"stun.local","stunUsername":"su","stunPassword":"sp"})",
                    "op"),
           0}}},
        {[&] { return cache_.SetSyslogSettings("10.0.0.1", "udp", 6, "api"); },
         {{"settings/syslog/set", Envelope(R"({"server":"10.0.0.1","protocol":"udp","level":6})"),
           0}}},
        {[&] { return cache_.SetNfcSecureSettings(secure, "api"); },
         {{"settings/nfcsecure/set",
           Envelope(R"({"aesSector":3,"aesBlock":2,"keyHex":"000102030405060708090a0b0c0d0e0f"})"),
           0}}},
        {[&] { return cache_.SetIncomingSettings(incoming, "api"); },
         {{"settings/incoming/set", Envelope(R"({"proxyToUkd":true,"ownNumber":"12"})"), 0}}},
        {[&] { return cache_.SetWiegandReaderSettings(wiegand, "api"); },
         {{"settings/wiegandreader/set",
           Envelope(R"({"typeWiegand":34,"muteNotifications":false,"reverseDataOrder":false,)"
                    R"("enableSupply":true,"ledMode":2})"),
           0}}},
        {[&] { return cache_.SetNfcReaderSettings(nfc, "api"); },
         {{"settings/nfcreader/set",
           Envelope(R"({"periodReadingMs":500,"disablesl3":true,"codeLength":7,)"
                    R"("reverseDataOrder":false,"findReverseCode":true,"useUidLength":false})"),
           0}}},
        {[&] { return cache_.SetAudioSettings(audio, "api"); },
         {{"settings/audio/set", Envelope(audio), 0}}},
        {[&] { return cache_.SetAudioAppSettings(audioApp, "api"); },
         {{"settings/audioapp/set", Envelope(audioApp), 0}}},
        {[&] { return cache_.SetAudioNotifySettings(notify, "api"); },
         {{"settings/audionotify/set",
           Envelope(R"({"volume":9,"enableEndConversationSound":false})"), 0}}},
        {[&] { return cache_.SetAudioRtspSettings(rtsp, "api"); },
         {{"settings/audiortsp/set", Envelope(R"({"codec":1,"mic":15})"), 0}}},
        {[&] { return cache_.SetSecuritySettings(policy, "api"); },
         {{"settings/security/set",
           Envelope(R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":0})"), 0}}},
        {[&] { return cache_.SetPhotoEventsSettings("f", "u", "p", "/", {}, "api"); },
         {{"settings/photoevents/ftp/set",
           Envelope(R"({"address":"f","user":"u","password":"p","dir":"/"})"), 0},
          {"settings/photoevents/set", Envelope(R"({"photoEvents":[]})"), 0}}},
        {[&] {
             return cache_.SetPhotoEventsSettings("g", "u", "p", "/", {3, -1}, "api");
         },
         {{"settings/photoevents/ftp/set",
           Envelope(R"({"address":"g","user":"u","password":"p","dir":"/"})"), 0},
          {"settings/photoevents/set", Envelope(R"({"photoEvents":[3,-1]})"), 0}}},
        // Texts written by the section's model are escaped as they always were.
        {[&] { return cache_.SetPhotoEventsSettings("h", "u", "p\"q\\", "/фото", {7}, "api"); },
         {{"settings/photoevents/ftp/set",
           Envelope(R"({"address":"h","user":"u","password":"p\"q\\","dir":"/фото"})"), 0},
          {"settings/photoevents/set", Envelope(R"({"photoEvents":[7]})"), 0}}},
        {[&] { return cache_.SetDoorLeftOpenTimeout(30, kScriptsAt30); },
         {{"settings/qvnevents204/set", R"({"seconds":30})", 0}}},
        {[&] { return cache_.RequestFactoryReset(1, "api"); },
         {{"device/clear",
           R"({"name":"QX-5050","area":1,"ignoredMembers":1,"whichIsInterface":2,)"
           R"("whoIsUser":"api"})",
           0}}},
        {[&] { return cache_.RequestReboot("api"); },
         {{"device/hardreset", R"({"deviceId":385908865,"whichIsInterface":2,"whoIsUser":"api"})",
           0}}},
    };
    // The intercom publishes its scripts rewritten to the door-left-open time, and tells a reset
    // or restart it took on its answer lines.
    cache_.AnswerOn("settings/qvnevents204/set", {{"settings/deviceio/get", kDeviceIoAt30}});
    cache_.AnswerOn("device/clear",
                    {{"device/answers", R"({"p":0,"m":"Factory reset started from 'API', x"})"}});
    cache_.AnswerOn("device/hardreset",
                    {{"device/answers", R"({"p":0,"m":"Device was rebooted by API, x"})"}});
    cache_.echo = true;
    for (const auto& c : cases) {
        cache_.sent.clear();
        EXPECT_EQ(SettingsVerdict::kTaken, c.call().kind);
        EXPECT_EQ(c.sent, cache_.sent);
        // The same change again: the sections hold it, nothing goes out. The requests no section
        // answers go out every time.
        cache_.sent.clear();
        const SettingsVerdict verdict = c.call();
        if (c.sent[0].topic == "settings/nfcsecure/set" || c.sent[0].topic == "device/clear" ||
            c.sent[0].topic == "device/hardreset") {
            EXPECT_EQ(SettingsVerdict::kTaken, verdict.kind);
            EXPECT_EQ(c.sent, cache_.sent);
        } else {
            EXPECT_EQ(SettingsVerdict::kUnchanged, verdict.kind) << c.sent[0].topic;
            EXPECT_TRUE(cache_.sent.empty()) << c.sent[0].topic;
        }
    }
}

// Another line under the request's tag is the intercom's refusal, not its taking.
TEST_F(SettingsCacheRequestsTest, AResetOrRestartIsTakenOnlyOnTheIntercomsLineForIt) {
    cache_.AnswerOn("device/hardreset",
                    {{"device/answers", R"({"p":1,"m":"DeviceHardReset error"})"}});
    cache_.AnswerOn("device/clear",
                    {{"device/answers", R"({"p":0,"m":"Device was rebooted by API, x"})"}});
    EXPECT_EQ(SettingsVerdict::kNoSection, cache_.RequestReboot("api").kind);
    EXPECT_EQ(SettingsVerdict::kNoSection, cache_.RequestFactoryReset(0, "api").kind);
    cache_.failing = "device/clear";
    EXPECT_EQ(SettingsVerdict::kNotSent, cache_.RequestFactoryReset(0, "api").kind);
}

// The door-left-open time has no section of its own: its verdict is the device IO section
// coming back with the scripts the change expects.
TEST_F(SettingsCacheRequestsTest, DoorLeftOpenTimeWaitsForTheRewrittenScripts) {
    // No script holds the wait: nothing to change, nothing sent.
    EXPECT_EQ(SettingsVerdict::kUnchanged, cache_.SetDoorLeftOpenTimeout(30, "").kind);
    EXPECT_TRUE(cache_.sent.empty());
    // Sent, and no scripts (or other scripts) came back: no verdict.
    cache_.Deliver("settings/deviceio/get", kDeviceIoAt30);
    EXPECT_EQ(SettingsVerdict::kNoVerdict,
              cache_
                  .SetDoorLeftOpenTimeout(
                      20, R"({"out2":"void input_c_opened(){wait(20000);signal(9);}"})")
                  .kind);
    ASSERT_EQ(1u, cache_.sent.size());
    EXPECT_EQ(R"({"seconds":20})", cache_.sent[0].text);
    // The scripts hold it already: answered at once.
    cache_.sent.clear();
    EXPECT_EQ(SettingsVerdict::kUnchanged, cache_.SetDoorLeftOpenTimeout(30, kScriptsAt30).kind);
    EXPECT_TRUE(cache_.sent.empty());
    // The broker away.
    cache_.failing = "settings/qvnevents204/set";
    EXPECT_EQ(SettingsVerdict::kNotSent,
              cache_
                  .SetDoorLeftOpenTimeout(
                      20, R"({"out2":"void input_c_opened(){wait(20000);signal(9);}"})")
                  .kind);
}

TEST_F(SettingsCacheRequestsTest, SettersOfConverterRecordsWrapTheirBrokerForm) {
    // Each with values the intercom takes: one it refuses is not sent.
    ApiPortsSettings ports;
    ports.rtspPort = 554;
    ports.httpPort = 80;
    ports.httpsPort = 443;
    ApiBleSettings ble;
    ApiFreePassageSettings passage;
    ApiFaceDetectionSettings face;
    ApiSipSettings sip;
    ApiVideoSettings video;
    ApiMotionDetectionSettings motion;
    ApiLanSettings lan;
    lan.FromMqttJson(
        R"({"dhcpEnabled":true,"ip":"192.168.1.100","broadcast":"192.168.1.255",)"
        R"("netmask":"255.255.255.0","mtu":1500,"gateway":"192.168.1.1","primaryDNS":"8.8.8.8",)"
        R"("secondaryDNS":"8.8.4.4","vpnEnabled":false,"user":"","password":"",)"
        R"("serverAddress":"","mppeEnabled":false,"lcpEchoInterval":5,"lcpEchoFailure":7,)"
        R"("firewallEnabled":false,"ipList":[]})");
    ApiDisplaySettings display;
    display.changeLineTimeout = 1000;
    display.changeSymbolTimeout = 5;
    const std::vector<std::pair<std::function<SettingsVerdict()>, Sent>> cases = {
        {[&] { return cache_.SetPortsSettings(ports, "api"); },
         {"settings/ports/set", Envelope(ports.ToMqttJson()), 0}},
        {[&] { return cache_.SetBleSettings(ble, "api"); },
         {"settings/ble/set", Envelope(ble.ToMqttJson()), 0}},
        {[&] { return cache_.SetFreePassageSettings(passage, 1, "api"); },
         {"settings/mode/freepassage/set", Envelope(passage.ToMqttJson(1)), 0}},
        {[&] { return cache_.SetFaceDetectionSettings(face, "api"); },
         {"settings/facedetection/set", Envelope(face.ToMqttJson()), 0}},
        {[&] { return cache_.SetSipSettings(sip, true, "api"); },
         {"settings/sip/set", Envelope(sip.ToMqttJson(true)), 0}},
        {[&] { return cache_.SetVideoSettings(video, "api"); },
         {"settings/video/set", Envelope(video.ToMqttJson()), 0}},
        {[&] { return cache_.SetMotionDetectionSettings(motion, "api"); },
         {"settings/motiondetection/set", Envelope(motion.ToMqttJson()), 0}},
        {[&] { return cache_.SetLanSettings(lan, "api"); },
         {"settings/lan/set", Envelope(lan.ToMqttJson()), 0}},
        {[&] { return cache_.SetDisplaySettings(display, "api"); },
         {"settings/display/set", Envelope(ApiDisplaySettings(display).ToMqttJson()), 0}},
    };
    cache_.echo = true;
    for (const auto& [call, expected] : cases) {
        cache_.sent.clear();
        EXPECT_EQ(SettingsVerdict::kTaken, call().kind);
        EXPECT_EQ(std::vector<Sent>{expected}, cache_.sent);
    }
}

TEST_F(SettingsCacheRequestsTest, PartialCommonChangesNeedTheCachedSection) {
    EXPECT_EQ(SettingsVerdict::kNoSection, cache_.SetCallDurations(30, 60, "api").kind);
    EXPECT_EQ(SettingsVerdict::kNoSection, cache_.SetOutputsSet(5, "api").kind);
    EXPECT_TRUE(cache_.sent.empty());

    ApiCommonSettings common;
    common.sosNumber = "old";
    common.dtmfCodeLen = 1;
    common.logBufSize = 256;
    common.ringingDurationMaxSecs = 120;
    common.callDurationMaxSecs = 120;
    common.valid = true;
    cache_.Deliver("settings/common/get", common.ToMqttJson());
    ASSERT_TRUE(cache_.GetCommonSettings().IsValid());
    // An answer that does not parse carries no change: no verdict once the wait is over.
    cache_.AnswerOn("settings/common/set", {{"settings/common/get", "{"}});
    auto begin = Clock::now();
    EXPECT_EQ(SettingsVerdict::kNoVerdict, cache_.SetSosButton(true, "SOS", "api").kind);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(kWaitMs));
    ASSERT_EQ(1u, cache_.sent.size());
    ApiCommonSettings expected = common;
    expected.sosButtonEnable = true;
    expected.sosNumber = "SOS";
    EXPECT_EQ((Sent{"settings/common/set", Envelope(expected.ToMqttJson()), 0}), cache_.sent[0]);
    // The broken answer left the last good section in place.
    EXPECT_TRUE(cache_.GetCommonSettings().IsValid());
    EXPECT_EQ("old", cache_.GetCommonSettings().sosNumber);
    EXPECT_FALSE(CheckMaxLength64(std::string(65, '1')));
    EXPECT_TRUE(CheckMaxLength64(std::string(64, '1')));
}

TEST_F(SettingsCacheRequestsTest, UnchangedHandsetLineAndOsdAreNotSent) {
    cache_.Deliver("settings/ukd/get", cache_.GetUkdSettings().ToMqttJson());
    cache_.Deliver("settings/osd/get", cache_.GetOsdSettings().ToMqttJson());
    EXPECT_EQ(SettingsVerdict::kUnchanged,
              cache_.SetUkdSettings(cache_.GetUkdSettings(), "api").kind);
    ApiOsdSettings osd = cache_.GetOsdSettings();
    EXPECT_EQ(SettingsVerdict::kUnchanged, cache_.SetOsdSettings(osd, "api").kind);
    EXPECT_TRUE(cache_.sent.empty());

    // Another section's publication, or one without this change, is not the answer.
    osd.weekdays = true;
    cache_.AnswerOn("settings/osd/set",
                    {{"settings/osd/get", "{"},
                     {"settings/ukd/get", osd.ToMqttJson()},
                     {"settings/osd/get", cache_.GetOsdSettings().ToMqttJson()}});
    EXPECT_EQ(SettingsVerdict::kNoVerdict, cache_.SetOsdSettings(osd, "api").kind);
    ASSERT_EQ(1u, cache_.sent.size());
    EXPECT_EQ(Envelope(osd.ToMqttJson()), cache_.sent[0].text);
    cache_.AnswerOn("settings/osd/set", {{"settings/osd/get", osd.ToMqttJson()}});
    EXPECT_EQ(SettingsVerdict::kTaken, cache_.SetOsdSettings(osd, "api").kind);
    EXPECT_TRUE(cache_.GetOsdSettings().weekdays);

    // No section comes back: no verdict after the wait.
    ApiUkdSettings ukd;
    ukd.FromMqttJson(SectionText<UkdSettingsModel>());
    ukd.ringType = 2;
    auto begin = Clock::now();
    EXPECT_EQ(SettingsVerdict::kNoVerdict, cache_.SetUkdSettings(ukd, "api").kind);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(kWaitMs));
    ASSERT_EQ(3u, cache_.sent.size());
    EXPECT_EQ((Sent{"settings/ukd/set", Envelope(ukd.ToMqttJson()), 0}), cache_.sent[2]);

    // Nothing goes out without the broker: not sent, at once.
    RecordingCache away(connection_, kLongWaitMs);
    away.Deliver("settings/ukd/get", cache_.GetUkdSettings().ToMqttJson());
    away.refuse = true;
    begin = Clock::now();
    EXPECT_EQ(SettingsVerdict::kNotSent, away.SetUkdSettings(ukd, "api").kind);
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(kLongWaitMs / 2));
}

TEST_F(SettingsCacheRequestsTest, TimeAndDateNeedTheirConditions) {
    EXPECT_EQ(SettingsVerdict::kNoSection, cache_.SetTimeSettings("pool.ntp.org", "api").kind);
    EXPECT_TRUE(cache_.sent.empty());

    ApiTimeSettings time;
    time.valid = true;
    time.ntpPool = "old";
    time.customDateTime = 1700000000;
    cache_.Deliver("settings/time/get", time.ToMqttJson());
    ASSERT_TRUE(cache_.GetTimeSettings().IsValid());
    cache_.echo = true;
    EXPECT_EQ(SettingsVerdict::kTaken, cache_.SetTimeSettings("pool.ntp.org", "api").kind);
    ApiTimeSettings changed = cache_.GetTimeSettings();
    changed.ntpPool = "pool.ntp.org";
    ASSERT_EQ(1u, cache_.sent.size());
    EXPECT_EQ((Sent{"settings/time/set", Envelope(changed.ToMqttJson()), 0}), cache_.sent[0]);
    cache_.echo = false;

    // Without an answer only the section goes out.
    cache_.sent.clear();
    EXPECT_EQ(SettingsVerdict::kNoVerdict, cache_.SetDateTime(time, "api").kind);
    ASSERT_EQ(1u, cache_.sent.size());
    cache_.sent.clear();
    cache_.AnswerOn("settings/time/set", {{"settings/time/get", time.ToMqttJson()}});
    EXPECT_EQ(SettingsVerdict::kTaken, cache_.SetDateTime(time, "api").kind);
    ASSERT_EQ(2u, cache_.sent.size());
    EXPECT_EQ((Sent{"datetime/current/set", Envelope(R"({"customDateTime":1700000000})"), 0}),
              cache_.sent[1]);
    // The section holds it already: only the date and time go out.
    cache_.sent.clear();
    EXPECT_EQ(SettingsVerdict::kUnchanged, cache_.SetDateTime(time, "api").kind);
    ASSERT_EQ(1u, cache_.sent.size());
    EXPECT_EQ("datetime/current/set", cache_.sent[0].topic);

    // Switched on with a date the system program does not set: refused, and nothing goes out.
    ApiTimeSettings custom = time;
    custom.customDateTimeEnabled = true;
    for (const int32_t date : {1420113599, 2082801601, -1}) {
        SCOPED_TRACE(date);
        cache_.sent.clear();
        custom.customDateTime = date;
        const SettingsVerdict refused = cache_.SetDateTime(custom, "api");
        EXPECT_EQ(SettingsVerdict::kRefused, refused.kind);
        EXPECT_EQ("customDateTime", refused.field);
        EXPECT_TRUE(cache_.sent.empty());
    }
}

TEST_F(SettingsCacheRequestsTest, DeviceImageAndSoundRequestsCompareTheWholeAnswer) {
    cache_.AnswerOn("device/info/refresh", {{"device/info", R"({"mac":"cc"})"}});
    EXPECT_TRUE(cache_.RefreshDeviceInfo());
    EXPECT_EQ("cc", cache_.GetDeviceInfo().mac);
    EXPECT_EQ("device/info/refresh", cache_.sent.back().topic);
    EXPECT_EQ(0, cache_.sent.back().flag);

    cache_.AnswerOn("image/upload",
                    {{"device/answers", R"({"p":0,"m":"Display image uploaded"})"}});
    EXPECT_EQ(SettingsVerdict::kTaken, cache_.UploadDisplayImage({0, 255}));
    EXPECT_EQ((Sent{"image/upload", R"({"bitmap":[0,255]})", 0}), cache_.sent.back());
    // A blank more, or another program's log line first, is not the answer.
    cache_.AnswerOn("image/upload",
                    {{"device/answers", R"({"p":0, "m":"Display image uploaded"})"}});
    EXPECT_EQ(SettingsVerdict::kRefused, cache_.UploadDisplayImage({1}));

    const auto& [name, entry] = *SoundNotifyEventTable().begin();
    cache_.AnswerOn(entry.uploadTopic,
                    {{"sound/answers", R"({"p":0,"m":"File successfully uploaded"})"}});
    EXPECT_EQ(SettingsVerdict::kTaken, cache_.UploadSoundFile({1, 2, 3}, name));
    EXPECT_EQ((Sent{entry.uploadTopic, std::string("\x01\x02\x03"), 0}), cache_.sent.back());
    cache_.AnswerOn("sound/delete",
                    {{"sound/answers", R"({"p":0,"m":"File successfully deleted"})"}});
    EXPECT_EQ(SettingsVerdict::kTaken, cache_.DeleteSoundFile(name));
    EXPECT_EQ((Sent{"sound/delete", "{\"msg\":" + std::to_string(entry.number) + "}", 0}),
              cache_.sent.back());
}

// A users list with bob as an api_user, and cu1 with the given rights.
std::string UsersWith(uint32_t cuRights, bool withBob = true) {
    return std::string(R"([{"name":"admin","password":"****","role":255,"rights":0},)") +
           (withBob ? R"({"name":"bob","password":"****","role":40,"rights":0},)" : "") +
           R"({"name":"cu1","password":"****","role":500,"rights":)" + std::to_string(cuRights) +
           "}]";
}

std::string Line(const char* text) {
    return std::string(R"({"p":1,"m":")") + text + "\"}";
}

TEST_F(SettingsCacheRequestsTest, AddUserIsTakenOnlyOnAListThatHoldsTheAccount) {
    ApiUserAccount bob;
    bob.name = "bob";
    bob.password = "Entry7pass_ok";
    bob.role = 40;
    const char kNoBob[] = R"([{"name":"admin","password":"****","role":255,"rights":0}])";
    const struct {
        const char* what;
        RecordingCache::Answer answer;
        SettingsVerdict::Kind kind;
        const char* field;
    } cases[] = {
        {"name refused",
         {{"device/answers", Line("[E] AddUser. Username is invalid")}},
         SettingsVerdict::kRefused,
         "account"},
        {"password refused",
         {{"device/answers", Line("[E] AddUser. Password is invalid")}},
         SettingsVerdict::kRefused,
         "password"},
        {"files full",
         {{"device/answers", Line("[E] AddUser. Account files are full")}},
         SettingsVerdict::kRefused,
         ""},
        // The storage refused it: nothing changed, and not for anything the request holds.
        {"not stored",
         {{"device/answers",
           Line("[E] MqttAuthService::CommitChanges. Account files not written, nothing changed")}},
         SettingsVerdict::kNotKept,
         ""},
        {"table not stored",
         {{"device/answers",
           Line("[E] MqttAuthService::CommitChanges. Rights table not stored, nothing changed")}},
         SettingsVerdict::kNotKept,
         ""},
        {"root password not set",
         {{"device/answers",
           Line("[E] MqttAuthService::CommitChanges. Root password not set, nothing changed")}},
         SettingsVerdict::kRefused,
         ""},
        // Another program's line and a list from before the change are no verdict.
        {"listed after others",
         {{"device/answers", Line("[E] something else")},
          {"users/list", kNoBob},
          {"users/list", UsersWith(3)}},
         SettingsVerdict::kTaken,
         ""},
        {"silence", {}, SettingsVerdict::kNoVerdict, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cache_.sent.clear();
        cache_.AnswerOn("users/add", c.answer);
        const SettingsVerdict verdict = cache_.AddUser(bob);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.field, c.field);
        ASSERT_EQ(2u, cache_.sent.size());
        EXPECT_EQ((Sent{"users/add",
                        R"({"name":"bob","password":"Entry7pass_ok","role":40,"rights":0})", 0}),
                  cache_.sent[0]);
        EXPECT_EQ("users/list/retrieve", cache_.sent[1].topic);
    }
    // A refusal from before the request is not taken for its answer.
    cache_.AnswerOn("users/add", {{"users/list", UsersWith(3)}});
    cache_.Deliver("device/answers", Line("[E] AddUser. Username is invalid"));
    EXPECT_EQ(cache_.AddUser(bob).kind, SettingsVerdict::kTaken);
    // Listed with another role: not this request's account.
    bob.role = 100;
    EXPECT_EQ(cache_.AddUser(bob).kind, SettingsVerdict::kNoVerdict);

    cache_.failing = "users/add";
    cache_.sent.clear();
    EXPECT_EQ(cache_.AddUser(bob).kind, SettingsVerdict::kNotSent);
    EXPECT_TRUE(cache_.sent.empty());
}

TEST_F(SettingsCacheRequestsTest, RightsAreSetOnceAListShowsThem) {
    ApiUserAccount cu;
    cu.name = "cu1";
    cu.role = 500;
    cu.rights = 1048577;
    const struct {
        const char* what;
        RecordingCache::Answer answer;
        SettingsVerdict::Kind kind;
    } cases[] = {
        {"shown",
         {{"users/list", UsersWith(3)}, {"users/list", UsersWith(1048577)}},
         SettingsVerdict::kTaken},
        {"no such user",
         {{"device/answers", Line("[E] No updated users rights")}},
         SettingsVerdict::kRefused},
        {"not stored",
         {{"device/answers",
           Line("[E] UpdateUsersRights. Rights table not stored, nothing changed")}},
         SettingsVerdict::kNotKept},
        {"old rights only", {{"users/list", UsersWith(3)}}, SettingsVerdict::kNoVerdict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cache_.sent.clear();
        cache_.AnswerOn("users/list/rights", c.answer);
        EXPECT_EQ(cache_.SetUserRights(cu).kind, c.kind);
        ASSERT_FALSE(cache_.sent.empty());
        EXPECT_EQ((Sent{"users/list/rights",
                        R"([{"name":"cu1","password":"","role":500,"rights":1048577}])", 0}),
                  cache_.sent[0]);
    }
}

TEST_F(SettingsCacheRequestsTest, DeleteUserLooksTheNameUpInAFreshList) {
    const struct {
        const char* name;
        bool answered;
        RecordingCache::Answer answer;  // to the deletion
        SettingsCache::DeleteUserResult result;
    } cases[] = {
        {"bob", false, {}, SettingsCache::kDeleteNoList},
        {"admin", true, {}, SettingsCache::kDeleteAdmin},
        {"BOB", true, {}, SettingsCache::kDeleteNoSuchUser},
        {"nobody", true, {}, SettingsCache::kDeleteNoSuchUser},
        {"bob", true, {{"users/list", UsersWith(3, false)}}, SettingsCache::kUserDeleted},
        // The retrieve's answer still lists bob: no verdict.
        {"bob", true, {}, SettingsCache::kDeleteNoVerdict},
        {"bob",
         true,
         {{"device/answers",
           Line("[E] MqttAuthService::CommitChanges. Account files not written, nothing changed")}},
         SettingsCache::kDeleteNotStored},
        {"bob",
         true,
         {{"device/answers", Line("[E] DeleteUser. The last admin cannot be deleted")}},
         SettingsCache::kDeleteRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache_.sent.clear();
        cache_.AnswerOn("users/list/retrieve", c.answered
                                                   ? RecordingCache::Answer{{"users/list", kUsers}}
                                                   : RecordingCache::Answer{});
        cache_.AnswerOn("users/delete", c.answer);
        EXPECT_EQ(c.result, cache_.DeleteUser(c.name));
        ASSERT_FALSE(cache_.sent.empty());
        EXPECT_EQ("users/list/retrieve", cache_.sent[0].topic);
        EXPECT_EQ(0, cache_.sent[0].flag);
        if (c.answer.empty() && c.result != SettingsCache::kDeleteNoVerdict) {
            EXPECT_EQ(1u, cache_.sent.size());
        } else {
            ASSERT_EQ(3u, cache_.sent.size());
            EXPECT_EQ((Sent{"users/delete", R"({"old_name":"bob"})", 0}), cache_.sent[1]);
        }
    }
    cache_.failing = "users/delete";
    EXPECT_EQ(SettingsCache::kDeleteNotSent, cache_.DeleteUser("bob"));
}

TEST_F(SettingsCacheRequestsTest, SetUserPasswordChecksThePolicyFirstAndCountsOnThePasswordFile) {
    cache_.Deliver("settings/security/get",
                   R"({"pwdComplexity":false,"pwdMinLength":8,"autoLogout":0})");
    cache_.AnswerOn("users/list/retrieve", {{"users/list", kUsers}});
    EXPECT_EQ(SettingsCache::kPasswordInsecure,
              cache_.SetUserPassword("bob", "old", "short7!", "api_user"));
    EXPECT_TRUE(cache_.sent.empty());
    EXPECT_EQ(SettingsCache::kPasswordNoSuchUser,
              cache_.SetUserPassword("ghost", "old", "longenough", "api_user"));

    const std::string file = root_.Make("/storage0/Postrel.passwd");
    const struct {
        const char* answer;
        const char* stored;  // bob's password in the file once the request was handled
        SettingsCache::PasswordResult result;
    } cases[] = {
        {R"({"p":1,"m":"[E] SetUserPassword error"})", "old\"pw", SettingsCache::kPasswordRefused},
        {R"({"p":1,"m":"[E] SetUserPassword error 0"})", "old\"pw",
         SettingsCache::kPasswordRefusedAgain},
        {R"({"p":1,"m":"[E] MqttAuthService::CommitChanges. Account files not written, nothing changed"})",
         "old\"pw", SettingsCache::kPasswordNotStored},
        {R"({"p":1,"m":"[E] SetUserPassword. Accounts cannot be read"})", "old\"pw",
         SettingsCache::kPasswordFailed},
        {R"({"p":2,"m":"[W] unrelated"})", "longenough", SettingsCache::kPasswordChanged},
        {nullptr, "old\"pw", SettingsCache::kPasswordNoVerdict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        std::ofstream(file, std::ios::trunc) << "admin:x\nbob:" << c.stored << "\n";
        cache_.sent.clear();
        cache_.AnswerOn("users/set/password",
                        c.answer != nullptr ? RecordingCache::Answer{{"device/answers", c.answer}}
                                            : RecordingCache::Answer{});
        EXPECT_EQ(c.result, cache_.SetUserPassword("bob", "old\"pw", "longenough", "api_user"));
        ASSERT_EQ(3u, cache_.sent.size());
        EXPECT_EQ((Sent{"users/set/password",
                        R"({"name":"bob","old_pass":"old\"pw","new_pass":"longenough",)"
                        R"("whoIsUser":"api_user"})",
                        0}),
                  cache_.sent[1]);
    }
    cache_.failing = "users/set/password";
    EXPECT_EQ(SettingsCache::kPasswordNotSent,
              cache_.SetUserPassword("bob", "o", "longenough", "api_user"));
    cache_.failing.clear();

    cache_.Deliver("settings/security/get",
                   R"({"pwdComplexity":true,"pwdMinLength":4,"autoLogout":0})");
    EXPECT_EQ(SettingsCache::kPasswordInsecure,
              cache_.SetUserPassword("bob", "o", "longenough", "api_user"));
    cache_.AnswerOn("users/list/retrieve", {});
    cache_.Deliver("settings/security/get",
                   R"({"pwdComplexity":false,"pwdMinLength":4,"autoLogout":0})");
    EXPECT_EQ(SettingsCache::kPasswordNoList,
              cache_.SetUserPassword("bob", "o", "longenough", "api_user"));
}

TEST_F(SettingsCacheRequestsTest, ConnectingAsksForTheListWithoutWaiting) {
    auto begin = Clock::now();
    cache_.OnConnected();
    EXPECT_LT(Clock::now() - begin, 500ms);
    ASSERT_EQ(1u, cache_.sent.size());
    EXPECT_EQ("users/list/retrieve", cache_.sent[0].topic);
    EXPECT_EQ(0, cache_.sent[0].flag);
}

}  // namespace

namespace {

// A change the intercom's own rules refuse is not sent at all: the setter says so and nothing
// goes out, whichever way the section is sent.
TEST_F(SettingsCacheRequestsTest, ChangesTheIntercomWouldRefuseAreNeverSent) {
    ApiSipSettings sip;
    sip.regTimeout = 5;
    sip.regCycleInterval = 1;
    sip.regAttemptsInCycle = 5;
    ApiWebrtcSettings webrtc{"stun.local", std::string(32, 's'), "sp"};
    ApiCommonSettings common;
    common.dtmfCodeLen = 1;
    common.logBufSize = 256;
    common.ringingDurationMaxSecs = 120;
    common.callDurationMaxSecs = 120;
    common.backlightDayBrightness = 450;
    ApiFaceDetectionSettings face;
    face.token = std::string(256, 't');
    const struct {
        const char* name;
        std::function<SettingsVerdict()> call;
    } cases[] = {
        {"sip cycle 1", [&] { return cache_.SetSipSettings(sip, true, "api"); }},
        {"stun user of 32", [&] { return cache_.SetWebrtcSettings(webrtc, "api"); }},
        {"ftp user of 32",
         [&] {
             return cache_.SetFtpUpdateSettings("a", std::string(32, 'u'), "p", "d", "f", "api");
         }},
        {"brightness 450", [&] { return cache_.SetCommonSettings(common, "api"); }},
        {"token of 256", [&] { return cache_.SetFaceDetectionSettings(face, "api"); }},
        {"syslog level 8", [&] { return cache_.SetSyslogSettings("10.0.0.1", "udp", 8, "api"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache_.sent.clear();
        const SettingsVerdict verdict = c.call();
        EXPECT_EQ(SettingsVerdict::kRefused, verdict.kind);
        EXPECT_FALSE(verdict.field.empty());
        EXPECT_TRUE(cache_.sent.empty());
    }
}

// A change written through its section's model is refused as the intercom's reading refuses it,
// field and reason, never cut or wrapped to fit the model.
TEST_F(SettingsCacheRequestsTest, ChangesWrittenByASectionModelAreRefusedNotCut) {
    ApiIncomingSettings incoming{true, std::string(64, '1')};
    ApiNfcReaderSettings nfc{-5, true, 7, false, false, false};
    const struct {
        const char* name;
        std::function<SettingsVerdict()> call;
        const char* field;
        const char* reason;
    } cases[] = {
        {"own number of 64", [&] { return cache_.SetIncomingSettings(incoming, "api"); },
         "ownNumber", "text of 64 bytes is longer than its 63"},
        {"photo server user of 32",
         [&] {
             return cache_.SetPhotoEventsSettings("h", std::string(32, 'u'), "p", "/", {}, "api");
         },
         "user", "text of 32 bytes is longer than its 31"},
        {"reading period below zero", [&] { return cache_.SetNfcReaderSettings(nfc, "api"); },
         "periodReadingMs", "is not a number from 0 to 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache_.sent.clear();
        const SettingsVerdict verdict = c.call();
        EXPECT_EQ(SettingsVerdict::kRefused, verdict.kind);
        EXPECT_EQ(c.field, verdict.field);
        EXPECT_EQ(c.reason, verdict.reason);
        EXPECT_TRUE(cache_.sent.empty());
    }
}

}  // namespace

namespace {

// What the route answers in the tests below: 204 for a taken change, 500 for no verdict, 503 for
// any other, so that each verdict shows in the status.
HttpResponse StatusOf(const SettingsVerdict& verdict) {
    HttpResponse response;
    response.status = verdict.kind == SettingsVerdict::kTaken       ? 204
                      : verdict.kind == SettingsVerdict::kNoVerdict ? 500
                                                                    : 503;
    return response;
}

// The answer a later response carries once it came; 0 while it did not.
int32_t DeliveredStatus(const HttpResponse& response) {
    int32_t status = 0;
    if (response.later && response.later->Completed()) {
        response.later->DeliverTo([&status](HttpResponse answer) { status = answer.status; });
    }
    return status;
}

ApiTimeSettings CachedTime(RecordingCache& cache) {
    ApiTimeSettings time;
    time.valid = true;
    time.ntpPool = "old";
    time.customDateTime = 1700000000;
    cache.Deliver("settings/time/get", time.ToMqttJson());
    return time;
}

}  // namespace

// A change made by a LaterVerdict leaves its thread at once, taken for now; the route's answer
// is made from the real verdict, whether it came before the route answered, after, or not at all.
TEST_F(SettingsCacheRequestsTest, AChangeAnsweredLaterGetsTheVerdictThatCame) {
    enum class Then { kEchoAtOnce, kSectionAfter, kExpired };
    const struct {
        Then then;
        int32_t status;
    } cases[] = {{Then::kEchoAtOnce, 204}, {Then::kSectionAfter, 204}, {Then::kExpired, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.then));
        RecordingCache cache(connection_, kLongWaitMs);
        ApiTimeSettings changed = CachedTime(cache);
        changed.ntpPool = "pool.ntp.org";
        cache.echo = c.then == Then::kEchoAtOnce;
        const auto begin = Clock::now();
        LaterVerdict later;
        const SettingsVerdict verdict = cache.SetTimeSettings("pool.ntp.org", later.By("api"));
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(kLongWaitMs / 2));
        EXPECT_EQ(SettingsVerdict::kTaken, verdict.kind);
        ASSERT_EQ(1u, cache.sent.size());
        ASSERT_TRUE(later.Waiting());
        const HttpResponse response = later.Answer(verdict, StatusOf);
        ASSERT_NE(nullptr, response.later);
        if (c.then == Then::kSectionAfter) {
            EXPECT_EQ(0, DeliveredStatus(response));
            cache.Deliver("settings/time/get", changed.ToMqttJson());
        } else if (c.then == Then::kExpired) {
            EXPECT_EQ(0, DeliveredStatus(response));
            response.later->Expire();
        }
        EXPECT_EQ(c.status, DeliveredStatus(response));
        // The section's turn came back with the verdict.
        { const SectionTurns::Hold next = cache.TakeSections({TOPIC_SETTINGS_TIME_SET}); }
    }
}

// What is known at once stays an answer of the moment; a setter that needs its verdict to go on
// waits for it even when made by a LaterVerdict.
TEST_F(SettingsCacheRequestsTest, VerdictsOfTheMomentAndTwoStepSettersAreAnsweredAtOnce) {
    const ApiTimeSettings time = CachedTime(cache_);
    {
        LaterVerdict later;
        const SettingsVerdict unchanged = cache_.SetTimeSettings("old", later.By("api"));
        EXPECT_EQ(SettingsVerdict::kUnchanged, unchanged.kind);
        EXPECT_FALSE(later.Waiting());
        const HttpResponse response = later.Answer(unchanged, StatusOf);
        EXPECT_EQ(nullptr, response.later);
        EXPECT_EQ(503, response.status);
    }
    {
        cache_.refuse = true;
        LaterVerdict later;
        const SettingsVerdict notSent = cache_.SetTimeSettings("pool.ntp.org", later.By("api"));
        EXPECT_EQ(SettingsVerdict::kNotSent, notSent.kind);
        EXPECT_EQ(nullptr, later.Answer(notSent, StatusOf).later);
        cache_.refuse = false;
    }
    {
        // The clock is set only after the section took the change.
        ApiTimeSettings changed = time;
        changed.ntpPool = "other";
        cache_.AnswerOn("settings/time/set", {{"settings/time/get", changed.ToMqttJson()}});
        LaterVerdict later;
        EXPECT_EQ(SettingsVerdict::kTaken, cache_.SetDateTime(changed, later.By("api")).kind);
        EXPECT_FALSE(later.Waiting());
        ASSERT_EQ(2u, cache_.sent.size());
        EXPECT_EQ("datetime/current/set", cache_.sent[1].topic);
    }
    {
        // Only a change made by the route's LaterVerdict answers later: one made by a bare name
        // on the same thread waits for its verdict.
        ApiTimeSettings changed = time;
        changed.ntpPool = "bare";
        cache_.sent.clear();
        cache_.AnswerOn("settings/time/set", {{"settings/time/get", changed.ToMqttJson()}});
        LaterVerdict later;
        EXPECT_EQ(SettingsVerdict::kTaken, cache_.SetTimeSettings("bare", "api").kind);
        EXPECT_FALSE(later.Waiting());
        EXPECT_EQ(1u, cache_.sent.size());
    }
}

// A route that never answered its change does not keep the section's turn: the next change of
// the section goes out.
TEST_F(SettingsCacheRequestsTest, AChangeLeftUnansweredGivesItsTurnBack) {
    CachedTime(cache_);
    {
        LaterVerdict later;
        EXPECT_EQ(SettingsVerdict::kTaken,
                  cache_.SetTimeSettings("pool.ntp.org", later.By("api")).kind);
    }
    std::promise<SettingsVerdict::Kind> next;
    std::thread other([&] {
        cache_.echo = true;
        next.set_value(cache_.SetTimeSettings("second", "api").kind);
    });
    auto result = next.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(60s));
    EXPECT_EQ(SettingsVerdict::kTaken, result.get());
    other.join();
}

// A change of a section whose turn another change holds does not keep its thread: it waits in
// line with a copy of its request and is made on the thread that gives the turn back, answered by
// its own verdict; one still in line at its deadline is answered busy and never made, and one
// that went out and got no verdict gives the turn back at its deadline.
TEST_F(SettingsCacheRequestsTest, AChangeOfABusySectionWaitsInLineWithoutItsThread) {
    enum class Then { kTurnComes, kStaysBusy, kNoVerdict };
    for (const Then then : {Then::kTurnComes, Then::kStaysBusy, Then::kNoVerdict}) {
        SCOPED_TRACE(static_cast<int>(then));
        RecordingCache cache(connection_, kLongWaitMs);
        CachedTime(cache);
        cache.echo = then == Then::kTurnComes;
        SectionTurns::Hold slow = cache.TakeSections({TOPIC_SETTINGS_TIME_SET});
        std::thread::id madeOn;
        HttpResponse busy;
        busy.status = 429;
        HttpResponse response;
        const auto begin = Clock::now();
        std::thread([&] {
            HttpRequest request;
            request.body = "pool.ntp.org";
            response = cache.ChangeInTurn(
                TOPIC_SETTINGS_TIME_SET, request,
                [&cache, &madeOn](const HttpRequest& asked, LaterVerdict& later) {
                    madeOn = std::this_thread::get_id();
                    return later.Answer(cache.SetTimeSettings(asked.body, later.By("api")),
                                        StatusOf);
                },
                busy);
        }).join();
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(kLongWaitMs / 2));
        ASSERT_NE(nullptr, response.later);
        EXPECT_TRUE(cache.sent.empty());
        // Two verdict waits: the one before it, and its own.
        EXPECT_GE(response.later->deadline(), begin + std::chrono::milliseconds(2 * kLongWaitMs));
        if (then == Then::kStaysBusy) {
            response.later->Expire();
            EXPECT_EQ(429, DeliveredStatus(response));
            slow.Release();
            EXPECT_TRUE(cache.sent.empty());
            continue;
        }
        slow.Release();
        EXPECT_EQ(std::this_thread::get_id(), madeOn);
        ASSERT_EQ(1u, cache.sent.size());
        EXPECT_NE(std::string::npos, cache.sent[0].text.find("pool.ntp.org")) << cache.sent[0];
        if (then == Then::kNoVerdict) {
            EXPECT_FALSE(response.later->Completed());
            response.later->Expire();
        }
        EXPECT_EQ(then == Then::kTurnComes ? 204 : 500, DeliveredStatus(response));
        // The turn came back with the verdict.
        { const SectionTurns::Hold next = cache.TakeSections({TOPIC_SETTINGS_TIME_SET}); }
    }
}

// Once the program stops nothing goes out: a change given the section's turn after the stop, one
// that waited in line or one on its own thread, is not sent and says so (503), so that none leaves
// after its client was answered busy.
TEST_F(SettingsCacheRequestsTest, AChangeGivenItsTurnAfterTheStopIsNotSent) {
    struct Lowered {
        ~Lowered() { StopSignal::Reset(); }
    } lowered;
    CachedTime(cache_);
    cache_.echo = true;
    SectionTurns::Hold slow = cache_.TakeSections({TOPIC_SETTINGS_TIME_SET});
    HttpResponse inLine;
    std::thread([&] {
        HttpRequest request;
        request.body = "in line";
        inLine = cache_.ChangeInTurn(
            TOPIC_SETTINGS_TIME_SET, request,
            [this](const HttpRequest& asked, LaterVerdict& later) {
                return later.Answer(cache_.SetTimeSettings(asked.body, later.By("api")), StatusOf);
            },
            HttpResponse());
    }).join();
    ASSERT_NE(nullptr, inLine.later);
    std::promise<SettingsVerdict::Kind> waited;
    std::thread waiting([&] { waited.set_value(cache_.SetTimeSettings("waiting", "api").kind); });

    StopSignal::Raise();
    slow.Release();
    waiting.join();
    EXPECT_EQ(SettingsVerdict::kNotSent, waited.get_future().get());
    EXPECT_EQ(503, DeliveredStatus(inLine));
    EXPECT_TRUE(cache_.sent.empty()) << cache_.sent[0];
}

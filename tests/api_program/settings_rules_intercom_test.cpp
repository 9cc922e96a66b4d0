// Quenta and the intercom apply one set of rules to a settings change: what the intercom would
// refuse is answered 400 naming the field and never published, and a value both take arrives in
// the intercom's section. curl is the client.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// The JSON object text with one member set to a raw JSON value (added when missing).
std::string With(const std::string& object, const std::string& key, const std::string& raw) {
    // The object is parsed and rewritten whole, so the other members and their order stay as they
    // were. Only the named member changes, which ties a refusal to that one field.
    rapidjson::Document document;
    document.Parse(object.c_str());
    EXPECT_TRUE(document.IsObject()) << object;
    // The value is parsed with the outer document's allocator, so both live in the same memory
    // pool and can be combined.
    rapidjson::Document value(&document.GetAllocator());
    value.Parse(raw.c_str());
    if (document.HasMember(key.c_str())) {
        // An existing member is overwritten in place. Adding it again would leave two members with
        // the same name, because AddMember does not look for duplicates.
        document[key.c_str()].CopyFrom(value, document.GetAllocator());
    } else {
        // The key is copied into the allocator, since the value would otherwise only point at the
        // caller's string.
        document.AddMember(rapidjson::Value(key.c_str(), document.GetAllocator()),
                           rapidjson::Value(value, document.GetAllocator()),
                           document.GetAllocator());
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    document.Accept(writer);
    return text.GetString();
}

// Nothing is escaped, so the text must hold no quotes, backslashes or control characters. The
// callers pass runs of one letter.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Whole bodies of the routes that have no GET of their own.
std::string FtpImage(const std::string& user) {
    // The user name is pasted between the two literals as it is, so it must need no JSON escaping.
    // The same holds for the three builders below.
    return R"({"address":"ftp.example.org","dir":"/img","user":")" + user +
           R"(","password":"pw","events":[]})";
}
std::string FtpUpdate(const std::string& user) {
    return R"({"address":"ftp.example.org","dir":"/fw","filename":"fw.bin","user":")" + user +
           R"(","password":"pw"})";
}
std::string FtpBackup(const std::string& user) {
    // Every member except the user is fixed, so two bodies built here differ only in the length or
    // content of that name.
    return R"({"address":"ftp.example.org","user":")" + user +
           R"(","password":"pw","dir":"/bak","recurrence_mode":0,"mon":false,"tue":false,)"
           R"("wed":false,"thu":false,"fri":false,"sat":false,"sun":false,"hours":3,)"
           R"("minutes":30,"day_of_month":-1})";
}
std::string Webrtc(const std::string& user) {
    return R"({"stun_address":"stun.example.org:3478","stun_username":")" + user +
           R"(","stun_password":"pw"})";
}

// One change: the route, how its body is made from what GET shows (or a fixed body), and what
// becomes of it.
struct Change {
    // Shown by SCOPED_TRACE with a failure, so it should tell the row apart from its neighbours.
    const char* name;
    const char* method;
    // A std::string rather than a pointer, because one row builds its query by concatenation and
    // the result has to live as long as the row.
    std::string path;
    const char* getPath;  // nullptr: the body is fixed
    // Read only when getPath is set; rows with a fixed body leave it nullptr.
    const char* key;
    std::string value;  // raw JSON, or the fixed body
    // 400 selects the check that nothing was published. Any other status selects the wait for the
    // section.
    int status;
    // Only a pointer is kept, so a string whose c_str() is used here must outlive the call to Run.
    const char* named;    // 400: a part of the answer; 204: the text the section then shows
    // Read only for rows that are not 400; the refused rows pass nullptr.
    const char* section;  // the intercom's get topic
};

class SettingsRulesIntercomTest : public IntercomQuentaTest {
protected:
    SettingsRulesIntercomTest() : IntercomQuentaTest("srl") {}

    void SetUp() override {
        // The order matters: the subscriber needs the broker's port, and it has to be listening
        // before the intercom starts so that the first published sections are recorded too. The
        // macro is needed because a fatal failure inside a helper returns only from that helper.
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        seen_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"settings/#", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(seen_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
    }

    // The sets published since the mark.
    std::vector<TestMessage> SetsSince(size_t mark) const {
        // The mark is an index into the subscriber's message list, so messages received before it
        // was taken are left out.
        std::vector<TestMessage> sets;
        const std::vector<TestMessage> all = seen_->Messages();
        for (size_t i = mark; i < all.size(); ++i) {
            const std::string& topic = all[i].topic;
            // The length test comes first so that the subtraction cannot wrap for a short topic.
            // "settings/sip/set" is kept, while "settings/sip/get" is passed over.
            if (topic.size() > 4 && topic.compare(topic.size() - 4, 4, "/set") == 0) {
                sets.push_back(all[i]);
            }
        }
        return sets;
    }

    // Rows run in order against the same running programs, so an accepted change is still in force
    // for the rows after it. A failed ASSERT leaves the loop and skips the remaining rows; a
    // failed EXPECT goes on.
    void Run(const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            SCOPED_TRACE(c.name);
            std::string body = c.value;
            if (c.getPath != nullptr) {
                // Starting from what GET shows gives a body that differs from the current settings
                // in one member, so the answer can be put down to that member.
                const Reply shown = Curl("GET", c.getPath, "");
                ASSERT_EQ(200, shown.status) << shown.body;
                body = With(shown.body, c.key, c.value);
            }
            // Taken just before the request, so a set counted afterwards cannot belong to an
            // earlier row.
            const size_t mark = seen_->Messages().size();
            const Reply reply = Curl(c.method, c.path, body);
            EXPECT_EQ(c.status, reply.status) << body << "\n" << reply.body;
            if (c.status == 400) {
                EXPECT_TRUE(Has(reply.body, c.named)) << reply.body;
                // That nothing was published can be judged only once the subscriber has caught up
                // with the broker. Without this step a late set would be missed and the row would
                // pass.
                ASSERT_TRUE(seen_->Settle(broker_));
                for (const TestMessage& set : SetsSince(mark)) {
                    ADD_FAILURE() << "published " << set.topic << " " << set.payload;
                }
            } else {
                // The section arrives separately from the HTTP answer, so it is polled. A new row
                // should name text the section does not already show, or the wait ends at once and
                // proves nothing.
                EXPECT_TRUE(
                    WaitUntil([&] { return Has(seen_->Latest(c.section), c.named); }, 60000))
                    << seen_->Latest(c.section) << "\n"
                    << intercom_.Log();
            }
        }
        // Checked once for all rows: a set that Quenta let through and the intercom then refused
        // would leave this line in the log, even where the row itself looked right.
        EXPECT_EQ(CountOf(intercom_.Log(), "[E] Settings set refused."), 0) << intercom_.Log();
    }

    // One subscriber serves the whole test, including a restart of the intercom, so marks taken
    // from its list stay valid throughout.
    std::unique_ptr<TestSubscriber> seen_;
};

// "a", a NUL and "b", as a JSON string.
const char kNulText[] = R"("a\u0000b")";

TEST_F(SettingsRulesIntercomTest, ChangesTheIntercomWouldRefuseAreAnswered400AndNeverSent) {
    // 32 characters is one more than the 31 the next test has accepted for the same fields. Most
    // numeric rows pair up the same way: 1001 with 1000, 4097 with 4096, 96 with 95.
    const std::string ftpUser(32, 'f');
    const std::string stunUser(32, 's');
    Run({
        {"sip cycle 1", "PATCH", "/v1/sip", nullptr, nullptr, R"({"reg_cycle_interval":1})", 400,
         "reg_cycle_interval", nullptr},
        {"sip cycle 65536", "PATCH", "/v1/sip/separate", nullptr, nullptr,
         R"({"reg_cycle_interval":65536})", 400, "reg_cycle_interval", nullptr},
        {"sip attempts 1001", "PATCH", "/v1/sip", nullptr, nullptr,
         R"({"reg_attempts_in_cycle":1001})", 400, "reg_attempts_in_cycle", nullptr},
        {"sip text form cycle 86400", "PATCH", "/v1/sip?RegCycleInterval=86400", nullptr, nullptr,
         "", 400, "", nullptr},
        {"sip text form attempts 1001", "PATCH", "/v1/sip?RegAttemptsInCycle=1001", nullptr,
         nullptr, "", 400, "", nullptr},
        {"mtu 1501", "PATCH", "/v1/main_network?MTU=1501", nullptr, nullptr, "", 400, "", nullptr},
        {"mtu 4096", "PATCH", "/v1/main_network?MTU=4096", nullptr, nullptr, "", 400, "", nullptr},
        {"vpn user of 64", "PATCH", "/v1/main_network?VPNUser=" + std::string(64, 'u'), nullptr,
         nullptr, "", 400, "", nullptr},
        {"log buffer 4097", "PATCH", "/v1/configuration", nullptr, nullptr,
         R"({"log_buffer_size":4097})", 400, "log_buffer_size", nullptr},
        {"log buffer 9", "PATCH", "/v1/configuration", nullptr, nullptr, R"({"log_buffer_size":9})",
         400, "log_buffer_size", nullptr},
        {"log buffer as text", "PATCH", "/v1/configuration", nullptr, nullptr,
         R"({"log_buffer_size":"256"})", 400, "log_buffer_size", nullptr},
        {"brightness as text", "PATCH", "/v1/configuration", nullptr, nullptr,
         R"({"backlight_day_brightness":true})", 400, "backlight_day_brightness", nullptr},
        {"brightness 450", "PATCH", "/v1/configuration", nullptr, nullptr,
         R"({"backlight_day_brightness":450})", 400, "backlight_day_brightness", nullptr},
        {"face token of 256", "PATCH", "/v1/settings/face_detection", "/v1/settings/face_detection",
         "token", Quoted(std::string(256, 't')), 400, "", nullptr},
        {"face address of 256", "PATCH", "/v1/settings/face_detection",
         "/v1/settings/face_detection", "address", Quoted(std::string(256, 'a')), 400, "", nullptr},
        {"face reserved address of 256", "PATCH", "/v1/settings/face_detection",
         "/v1/settings/face_detection", "reserved_address", Quoted(std::string(256, 'r')), 400, "",
         nullptr},
        {"face threshold 96", "PATCH", "/v1/settings/face_detection", "/v1/settings/face_detection",
         "threshold", "96", 400, "", nullptr},
        // A text with a NUL in it would be stored cut at the NUL.
        {"face address with a NUL", "PATCH", "/v1/settings/face_detection",
         "/v1/settings/face_detection", "address", kNulText, 400, "'address'", nullptr},
        {"face reserved address with a NUL", "PATCH", "/v1/settings/face_detection",
         "/v1/settings/face_detection", "reserved_address", kNulText, 400, "'reserved_address'",
         nullptr},
        {"face request with a NUL", "PATCH", "/v1/settings/face_detection",
         "/v1/settings/face_detection", "request", kNulText, 400, "'request'", nullptr},
        {"face token with a NUL", "PATCH", "/v1/settings/face_detection",
         "/v1/settings/face_detection", "token", kNulText, 400, "'token'", nullptr},
        {"OSD name with a NUL", "PATCH", "/v1/settings/osd", "/v1/settings/osd", "name", kNulText,
         400, "'name'", nullptr},
        {"ftp image user of 32", "PATCH", "/v1/settings/ftp/image", nullptr, nullptr,
         FtpImage(ftpUser), 400, "", nullptr},
        {"ftp image password of 32", "PATCH", "/v1/settings/ftp/image", nullptr, nullptr,
         With(FtpImage("u"), "password", Quoted(ftpUser)), 400, "", nullptr},
        {"ftp update user of 32", "PATCH", "/v1/settings/ftp/update", nullptr, nullptr,
         FtpUpdate(ftpUser), 400, "", nullptr},
        {"ftp backup user of 32", "PATCH", "/v1/settings/ftp/backup", nullptr, nullptr,
         FtpBackup(ftpUser), 400, "", nullptr},
        {"stun user of 32", "PATCH", "/v1/settings/webrtc", nullptr, nullptr, Webrtc(stunUser), 400,
         "", nullptr},
        {"stun password of 32", "PATCH", "/v1/settings/webrtc", nullptr, nullptr,
         With(Webrtc("s"), "stun_password", Quoted(stunUser)), 400, "", nullptr},
    });
}

TEST_F(SettingsRulesIntercomTest, ValuesBothTakeArriveInTheIntercomsSection) {
    // These strings are locals, not temporaries, because the rows keep their c_str() pointers
    // until Run returns.
    const std::string ftpUser(31, 'f');
    const std::string stunUser(31, 's');
    const std::string token(255, 't');
    // Names differ between the two sides: reg_cycle_interval is sent and regCycleInterval is
    // awaited, and an FTP image change shows up under settings/photoevents/ftp/get.
    Run({
        {"sip cycle 65535", "PATCH", "/v1/sip", nullptr, nullptr, R"({"reg_cycle_interval":65535})",
         204, R"("regCycleInterval":65535)", "settings/sip/get"},
        {"sip attempts 1000", "PATCH", "/v1/sip?RegAttemptsInCycle=1000", nullptr, nullptr, "", 204,
         R"("regAttemptsInCycle":1000)", "settings/sip/get"},
        {"mtu 1500", "PATCH", "/v1/main_network?MTU=1500", nullptr, nullptr, "", 204,
         R"("mtu":1500)", "settings/lan/get"},
        {"log buffer 4096", "PATCH", "/v1/configuration", nullptr, nullptr,
         R"({"log_buffer_size":4096})", 204, R"("logBufSize":4096)", "settings/common/get"},
        {"brightness 255", "PATCH", "/v1/configuration", nullptr, nullptr,
         R"({"backlight_day_brightness":255})", 204, R"("backlightDayBrightness":255)",
         "settings/common/get"},
        {"face threshold 95", "PATCH", "/v1/settings/face_detection", "/v1/settings/face_detection",
         "threshold", "95", 204, R"("threshold":95)", "settings/facedetection/get"},
        {"face token of 255", "PATCH", "/v1/settings/face_detection", "/v1/settings/face_detection",
         "token", Quoted(token), 204, token.c_str(), "settings/facedetection/get"},
        {"ftp image user of 31", "PATCH", "/v1/settings/ftp/image", nullptr, nullptr,
         FtpImage(ftpUser), 204, ftpUser.c_str(), "settings/photoevents/ftp/get"},
        {"ftp update user of 31", "PATCH", "/v1/settings/ftp/update", nullptr, nullptr,
         FtpUpdate(ftpUser), 204, ftpUser.c_str(), "settings/updates/ftp/get"},
        {"ftp backup user of 31", "PATCH", "/v1/settings/ftp/backup", nullptr, nullptr,
         FtpBackup(ftpUser), 204, ftpUser.c_str(), "settings/backup/get"},
        {"stun user of 31", "PATCH", "/v1/settings/webrtc", nullptr, nullptr, Webrtc(stunUser), 204,
         stunUser.c_str(), "settings/webrtc/get"},
    });
}

// A record an older program stored with face-detection numbers outside ranges since narrowed
// loads with them brought into the ranges, so a change of another field of the section is taken.
TEST_F(SettingsRulesIntercomTest, AnOlderRecordsNarrowedNumbersDoNotRefuseLaterChanges) {
    // The stored record is changed while the intercom is stopped, and the next start has to load
    // it.
    intercom_.Stop();
    MainSettingsRecord record;
    // Starting from the record really stored means only the two numbers set below differ from a
    // normal one.
    ASSERT_TRUE(ReadStoredRecord(record));
    // 800 is expected back as 640, and the 6 on the next line as 3.
    record.face_detection.maxDimension = 800;
    record.face_detection.livenessFrameNum = 6;
    // A nonzero result counts as success here. The whole struct is written, so the fields not
    // touched above keep the values just read.
    ASSERT_NE(
        StoreToFileStorage(kMainSettingsVersion, kMainSettingsName, &record, sizeof record, 0), 0);
    // Taken after the stop and before the start, so a section published by the first run cannot
    // satisfy the wait below.
    const size_t mark = seen_->Messages().size();
    ASSERT_NO_FATAL_FAILURE(StartIntercom());
    // Quenta holds the sections the restarted intercom published.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The list is searched from the mark because Latest alone could return the section
            // from before the restart.
            const std::vector<TestMessage> all = seen_->Messages();
            for (size_t i = mark; i < all.size(); ++i) {
                if (all[i].topic == "settings/facedetection/get") {
                    return true;
                }
            }
            return false;
        },
        60000))
        << intercom_.Log();
    // Quenta receives the section on its own connection, so its arrival at the subscriber does not
    // mean Quenta already shows it. GET is repeated until the narrowed 640 appears.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Has(Curl("GET", "/v1/settings/face_detection", "").body,
                       R"("max_dimension":640)");
        },
        60000))
        << Curl("GET", "/v1/settings/face_detection", "").body;
    const Reply shown = Curl("GET", "/v1/settings/face_detection", "");
    ASSERT_EQ(200, shown.status);
    EXPECT_TRUE(Has(shown.body, R"("liveness_frame_num":3)")) << shown.body;
    // The whole shown section is sent back with only the threshold changed, so the body carries
    // 640 and 3. Had the old 800 and 6 survived loading, they would go back too and could get this
    // unrelated change refused.
    const Reply changed =
        Curl("PATCH", "/v1/settings/face_detection", With(shown.body, "threshold", "61"));
    EXPECT_EQ(204, changed.status) << changed.body << intercom_.Log();
    // The 204 is Quenta's answer alone; the new threshold in the published section shows that the
    // intercom took the change as well.
    EXPECT_TRUE(WaitUntil(
        [&] { return Has(seen_->Latest("settings/facedetection/get"), R"("threshold":61)"); },
        60000))
        << seen_->Latest("settings/facedetection/get");
}

}  // namespace

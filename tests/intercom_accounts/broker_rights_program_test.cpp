// What each role may read and write on the broker, with real logins on the Postrel stand-in that
// runs on the account files the running intercom program writes: a table of role and topic, a
// custom user whose rules follow its rights as they change, and answers that only their program
// may publish.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_accounts/BrokerRightsFixture.h"

namespace {

using namespace broker_rights_test;

// Who may read and who may write each topic; the custom user holds the rights "watch" and
// "door_access" only. `from` publishes the probe the readers must get: the program that answers
// on the topic, or the administrator for a request.
struct TopicCase {
    const char* topic;
    unsigned readers;
    unsigned writers;
    const char* from;
};
const TopicCase kTopicCases[] = {
    // Sections that carry passwords, keys or codes in clear, and the lists of accounts.
    {"settings/sip/get", A | P, 0, "ZorIntercomeV1"},
    {"settings/common/get", A | P, 0, "ZorIntercomeV1"},
    {"settings/display/get", A | P, 0, "ZorIntercomeV1"},
    {"settings/lan/get", A | P, 0, "ZorIntercomeV1"},
    {"settings/backup/get", A | P, 0, "ZorIntercomeV1"},
    {"settings/webrtc/get", A | P, 0, "ZorIntercomeV1"},
    {"device/backup/get", A, 0, "ZorIntercomeV1"},
    {"users/list/rtsp", 0, 0, "ZorIntercomeV1"},
    {"users/list", P | O | V, 0, "ZorIntercomeV1"},
    // Sections without secrets: read by whom the role or right names, written by nobody but the
    // intercom.
    {"settings/video/get", A | P | O | V | C, 0, "ZorIntercomeV1"},
    {"settings/syslog/get", A | P | O | V, 0, "ZorIntercomeV1"},
    // Answers and events of one program.
    {"events/access", A | P | O | V | C, 0, "ZorIntercomeV1"},
    {"device/info", A | P | O | V, 0, "ZorIntercomeV1"},
    {"logs/message", A | O | V, 0, "ZorIntercomeV1"},
    {"route/list", A | O | V, 0, "Marlisk"},
    // Requests: written by whom the role or right names.
    {"settings/video/set", A | P, A | P | O, nullptr},
    {"controls/alias/unlock", A, A | C, nullptr},
    {"webrtc/open", A, A | O | V | C, nullptr},
    {"https/certs/set", A, A, nullptr},
};

TEST_F(BrokerRightsTest, EachRoleReadsAndWritesWhatItIsMeantTo) {
    ChangeUsers("users/add", R"({"name":"op","password":"Operat1","role":100})");
    ChangeUsers("users/add", R"({"name":"vw","password":"Viewer1","role":0})");
    ChangeUsers("users/add", R"({"name":"cu","password":"Custom1","role":500,"rights":3})");
    const std::string acls = File("/storage0/Postrel.acls");
    ASSERT_NE(acls.find("user op\n#role_operator\n"), std::string::npos) << acls;
    ASSERT_NE(acls.find("user vw\n#role_viewer\n"), std::string::npos) << acls;
    ASSERT_NE(acls.find("user cu\n#role_custom\n"), std::string::npos) << acls;
    const Login logins[kRoleCount] = {Admin(),
                                      {"api_user", "tok_secretum"},
                                      {"op", "Operat1"},
                                      {"vw", "Viewer1"},
                                      {"cu", "Custom1"}};

    std::vector<std::string> topics = {kSentinel};
    for (const TopicCase& c : kTopicCases) {
        topics.push_back(c.topic);
    }
    // The users lists are read by the REST program's account, everything else by the
    // administrator's.
    auto admin = Watch(topics, Admin());
    auto quenta = Watch({"users/list", "users/list/rtsp", "settings/video/get"}, Program("Quenta"));
    std::unique_ptr<TestSubscriber> readers[kRoleCount];
    for (int r = 0; r < kRoleCount; ++r) {
        readers[r] = Watch(topics, logins[r]);
    }

    // Reading: the probe of the topic's own publisher reaches exactly its readers.
    for (const TopicCase& c : kTopicCases) {
        const Login from = c.from != nullptr ? Program(c.from) : Admin();
        ASSERT_TRUE(Publish(c.topic, std::string("read ") + c.topic, from)) << c.topic;
    }
    for (const TopicCase& c : kTopicCases) {
        for (int r = 0; r < kRoleCount; ++r) {
            if ((c.readers & (1u << r)) != 0) {
                EXPECT_TRUE(WaitUntil(
                    [&] { return Got(*readers[r], c.topic, std::string("read ") + c.topic); },
                    60000))
                    << kRoleNames[r] << " does not read " << c.topic;
            }
        }
    }
    // Every role here reads the video section: the intercom's next copy closes the probes.
    for (int r = 0; r < kRoleCount; ++r) {
        ASSERT_TRUE(Settled(*readers[r], "settings/video/get", Program("ZorIntercomeV1")))
            << kRoleNames[r];
    }
    for (const TopicCase& c : kTopicCases) {
        for (int r = 0; r < kRoleCount; ++r) {
            if ((c.readers & (1u << r)) == 0) {
                // Nor the retained copy the intercom published.
                EXPECT_TRUE(On(*readers[r], c.topic).empty())
                    << kRoleNames[r] << " reads " << c.topic << ": " << On(*readers[r], c.topic)[0];
            }
        }
    }

    // Writing: each role's probe is delivered exactly when the role may write the topic.
    for (const TopicCase& c : kTopicCases) {
        for (int r = 0; r < kRoleCount; ++r) {
            Publish(c.topic, std::string("write ") + kRoleNames[r], logins[r]);
        }
    }
    ASSERT_TRUE(Settled(*admin));
    ASSERT_TRUE(Settled(*quenta, "settings/video/get", Program("ZorIntercomeV1")));
    for (const TopicCase& c : kTopicCases) {
        const TestSubscriber& watcher =
            std::string(c.topic).rfind("users/list", 0) == 0 ? *quenta : *admin;
        for (int r = 0; r < kRoleCount; ++r) {
            EXPECT_EQ(Got(watcher, c.topic, std::string("write ") + kRoleNames[r]),
                      (c.writers & (1u << r)) != 0)
                << kRoleNames[r] << (c.writers & (1u << r) ? " cannot write " : " writes ")
                << c.topic;
        }
    }
}

TEST_F(BrokerRightsTest, ACustomUsersRulesFollowItsRights) {
    ChangeUsers("users/add", R"({"name":"cu","password":"Custom1","role":500,"rights":0})");
    const Login cu = {"cu", "Custom1"};
    // Per phase: what the rights name is granted, what they do not name is not.
    struct Phase {
        unsigned rights;
        bool opensDoors;
        bool readsLogServer;
        bool setsVideo;
    };
    const Phase phases[] = {
        {0, false, false, false},
        // door_access and system_remote_syslog
        {(1u << 1) | (1u << 30), true, true, false},
        // video_all_control_items alone
        {1u << 3, false, false, true},
        {0, false, false, false},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE("rights " + std::to_string(phase.rights));
        if (&phase != &phases[0]) {
            ChangeUsers("users/list/rights", R"([{"name":"cu","password":"","role":500,"rights":)" +
                                                 std::to_string(phase.rights) + "}]");
        }
        auto admin = Watch({"controls/alias/unlock", "settings/video/set", kSentinel}, Admin());
        auto reader = Watch({"settings/syslog/get", "settings/sip/get", "events/call"}, cu);
        const std::string unlock = R"({"probe":)" + std::to_string(phase.rights) + "}";
        Publish("controls/alias/unlock", unlock, cu);
        Publish("settings/video/set", unlock, cu);
        ASSERT_TRUE(Settled(*admin));
        EXPECT_EQ(Got(*admin, "controls/alias/unlock", unlock), phase.opensDoors);
        EXPECT_EQ(Got(*admin, "settings/video/set", unlock), phase.setsVideo);
        // The retained log server section comes with the subscription when the right names it.
        if (phase.readsLogServer) {
            EXPECT_TRUE(
                WaitUntil([&] { return !On(*reader, "settings/syslog/get").empty(); }, 60000));
        } else {
            ASSERT_TRUE(Publish("settings/syslog/get", "probe", Program("ZorIntercomeV1")));
            ASSERT_TRUE(Settled(*admin));
            EXPECT_TRUE(On(*reader, "settings/syslog/get").empty());
        }
        // No right takes a secret in clear, nor a topic no right names.
        EXPECT_TRUE(On(*reader, "settings/sip/get").empty());
        EXPECT_TRUE(On(*reader, "events/call").empty());
    }
}

TEST_F(BrokerRightsTest, RulesAnOlderProgramWroteAreReplacedAtStart) {
    ChangeUsers("users/add", R"({"name":"cu","password":"Custom1","role":500,"rights":0})");
    const Login cu = {"cu", "Custom1"};
    const auto opensDoors = [&] {
        auto admin = Watch({"controls/alias/unlock", kSentinel}, Admin());
        const std::string probe = "door" + std::to_string(marks_);
        Publish("controls/alias/unlock", probe, cu);
        EXPECT_TRUE(Settled(*admin));
        return Got(*admin, "controls/alias/unlock", probe);
    };
    ASSERT_FALSE(opensDoors());

    // The custom block as the files had it before rights were enforced, taken by the broker.
    program_.Stop();
    const std::string path = root_.Root().Path() + "/storage0/Postrel.acls";
    std::string acls = File("/storage0/Postrel.acls");
    const size_t at = acls.find("user cu\n");
    ASSERT_NE(at, std::string::npos) << acls;
    acls.replace(at, acls.find("\n\n", at) + 2 - at,
                 "user cu\n#role_custom\ntopic read #\ntopic write #\n\n");
    std::ofstream(path, std::ios::trunc) << acls;
    const int started = CountOf(postrel_.Output(), "started " + std::to_string(postrel_.Port()));
    std::ofstream(root_.Commands(), std::ios::app) << "killall -9 Postrel\n";
    ASSERT_TRUE(postrel_.WaitStarted(started + 1, 60000));
    ASSERT_TRUE(opensDoors());

    // The program writes its own rules back and has the broker take them.
    const int reloaded = Reloaded();
    program_.Start();
    ASSERT_TRUE(postrel_.WaitReloaded(reloaded + 1, 60000)) << program_.Log();
    EXPECT_FALSE(opensDoors());
}

TEST_F(BrokerRightsTest, AnswersOfOneProgramComeOnlyFromIt) {
    ChangeUsers("users/add",
                R"({"name":"cu","password":"Custom1","role":500,"rights":2147483647})");
    // What the network program and every other one takes as the intercom's word.
    auto marlisk = Watch({"settings/lan/get", "settings/syslog/get", "route/list", "events/access"},
                         Program("Marlisk"));
    auto admin = Watch(
        {"settings/lan/get", "settings/syslog/get", "route/list", "events/access",
         "users/list/rtsp", "updater/camera/status", "device/answers", "sound/answers", kSentinel},
        Admin());
    // The lines the REST program takes as the intercom's and the sound service's verdicts.
    auto quenta = Watch({"device/answers", "sound/answers"}, Program("Quenta"));
    const std::string forged = R"({"dhcp":false,"ip":"10.66.66.66","mask":"255.0.0.0"})";
    const Login forgers[] = {
        Admin(),          {"api_user", "tok_secretum"}, {"cu", "Custom1"}, Program("Quenta"),
        Program("Onvif"), Program("Pictora"),           Program("Marlisk")};
    const char* const owned[] = {"settings/lan/get", "settings/syslog/get",   "events/access",
                                 "users/list/rtsp",  "updater/camera/status", "device/answers",
                                 "sound/answers"};
    for (const Login& forger : forgers) {
        for (const char* topic : owned) {
            Publish(topic, forged, forger);
        }
        // Marlisk's own answers are its alone as well.
        if (forger.user != "Marlisk_lcl") {
            Publish("route/list", forged, forger);
        }
    }
    ASSERT_TRUE(Settled(*admin));
    for (const TestMessage& m : admin->Messages()) {
        EXPECT_NE(m.payload, forged) << m.topic;
    }
    for (const TestMessage& m : marlisk->Messages()) {
        EXPECT_NE(m.payload, forged) << m.topic;
    }
    for (const TestMessage& m : quenta->Messages()) {
        EXPECT_NE(m.payload, forged) << m.topic;
    }
    // The owners still publish them.
    ASSERT_TRUE(Publish("route/list", "[]", Program("Marlisk")));
    ASSERT_TRUE(Publish("updater/camera/status", "probe", Program("Updater")));
    ASSERT_TRUE(Publish("events/access", "probe", Program("BareSip")));
    ASSERT_TRUE(Publish("sound/answers", "probe", Program("Chimora")));
    ASSERT_TRUE(Publish("device/answers", "probe", Program("ZorIntercomeV1")));
    ASSERT_TRUE(Settled(*admin));
    EXPECT_TRUE(Got(*quenta, "sound/answers", "probe"));
    EXPECT_TRUE(Got(*quenta, "device/answers", "probe"));
    EXPECT_TRUE(Got(*admin, "route/list", "[]"));
    EXPECT_TRUE(Got(*admin, "updater/camera/status", "probe"));
    EXPECT_TRUE(Got(*admin, "events/access", "probe"));
}

}  // namespace

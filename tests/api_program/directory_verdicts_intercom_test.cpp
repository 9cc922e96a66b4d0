// Quenta beside the real intercom on one broker: a directory change is answered 2xx only once the
// directory holds it, a lookup that got no answer is never "not found", a listing is one state of
// the directory, and the alias table goes out and comes back whole. A paused intercom (SIGSTOP) and
// a second program on the broker make the faults happen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "tests/api_program/PausedIntercomFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

std::string Error(int code, const std::string& message) {
    return R"({"error":{"message":")" + message + R"(","code":)" + std::to_string(code) + "}}";
}

const std::string kInternal = Error(8, "Internal error");
const char kHeader[] = "k;v;ct;uc;akc;os;dtuc\r\n";

// Another program on the broker: acts on each message of its topics on the broker's callback
// thread, so that it can step in between two requests of Quenta's.
class SecondProgram : public MqttHandler {
public:
    using Action = std::function<void(SecondProgram&, const std::string&, const std::string&)>;

    // topics: string literals.
    SecondProgram(std::shared_ptr<MqttConnection> connection,
                  const std::vector<const char*>& topics, Action act)
        : connection_(std::move(connection)), act_(std::move(act)) {
        for (const char* topic : topics)
            topics_.insert(topic);
        connection_->AddHandler(this);
    }
    ~SecondProgram() override { connection_->RemoveHandler(this); }

    int OnMessage(const char* topic, const char* payload, int length) override {
        act_(*this, topic, std::string(payload, static_cast<size_t>(length)));
        return 0;
    }
    void Publish(const char* topic, const std::string& text) {
        connection_->Publish(topic, text.c_str(), 0);
    }

private:
    std::shared_ptr<MqttConnection> connection_;
    Action act_;
};

// An envelope of the cloud bridge's (interface 6) around an item array.
std::string Change(const std::string& items) {
    return R"({"username":"bridge","interface":6,"settings":)" + items + "}";
}

class DirectoryVerdictsTest : public PausedIntercomTest {
protected:
    DirectoryVerdictsTest()
        : PausedIntercomTest("dvt", 90,
                             {"aliases/add", "aliases/list/changed", "aliases/settings/update"}) {}

    void TearDown() override {
        Resume();
        second_.reset();
        connection_.reset();
        PausedIntercomTest::TearDown();
    }

    // A second program subscribed to its topics before it is handed out.
    SecondProgram& Second(const std::vector<const char*>& topics, SecondProgram::Action act) {
        second_.reset();
        connection_ = std::make_shared<MqttConnection>();
        second_ = std::make_unique<SecondProgram>(connection_, topics, std::move(act));
        connection_->Start("Chimora");
        EXPECT_TRUE(WaitUntil([&] { return connection_->IsSubscribed(); }, 60000));
        return *second_;
    }
    std::future<Reply> CurlLater(const std::string& method, const std::string& path,
                                 const std::string& body, bool upload = false) {
        return std::async(std::launch::async, [this, method, path, body, upload] {
            return Curl(method, path, body, "api_user", kApiPassword, upload);
        });
    }
    size_t Count(const std::string& topic) const { return sent_->Payloads(topic).size(); }
    int Status(const std::string& path) { return Curl("GET", path, "").status; }

    std::shared_ptr<MqttConnection> connection_;
    std::unique_ptr<SecondProgram> second_;
};

// A lookup that got no answer says nothing about the directory: every route that reads one
// answers 500 and changes nothing; a key the user meant to revoke is still there afterwards, and
// no route calls it "not found".
TEST_F(DirectoryVerdictsTest, LookupWithoutAnAnswerIsNeverNotFound) {
    ASSERT_EQ(201,
              Curl("POST", "/v1/rfids", R"({"rfid":"00000000A1B2C3","door_access":[1]})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/codes", R"({"code":"123456","door_access":[1]})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"12","sip_number":"101","rfids":["000000000000C1"],)"
                        R"("access_codes":[{"code":"5555","code_time":""}]})")
                       .status)
        << quenta_.Output();
    const struct {
        const char* method;
        const char* path;
        const char* body;
    } routes[] = {
        {"DELETE", "/v1/rfids/00000000A1B2C3", ""},
        {"GET", "/v1/rfids/00000000A1B2C3", ""},
        {"PATCH", "/v1/rfids/00000000A1B2C3", R"({"door_access":[2]})"},
        {"POST", "/v1/rfids", R"({"rfid":"00000000A1B2C3","door_access":[2]})"},
        {"DELETE", "/v1/codes/123456", ""},
        {"GET", "/v1/codes/123456", ""},
        {"PATCH", "/v1/codes/123456", R"({"door_access":[2]})"},
        {"POST", "/v1/codes", R"({"code":"123456","door_access":[2]})"},
        {"GET", "/v1/apartments/12", ""},
        {"PATCH", "/v1/apartments/12", R"({"sip_number":"102"})"},
        {"POST", "/v1/apartments", R"({"id":"12","sip_number":"103"})"},
        {"DELETE", "/v1/apartments/12", ""},
        {"POST", "/v1/apartments/12/rfids", R"({"door_access":[1],"rfids":["000000000000C2"]})"},
        {"DELETE", "/v1/apartments/12/codes", ""},
        {"DELETE", "/v1/rfids_apartment", R"({"id":"12","rfids":["000000000000C1"]})"},
    };
    Pause();
    const size_t changes = Count("aliases/add");
    for (const auto& route : routes) {
        Reply r = Curl(route.method, route.path, route.body);
        EXPECT_EQ(500, r.status) << route.method << " " << route.path;
        EXPECT_EQ(kInternal, r.body) << route.method << " " << route.path;
    }
    EXPECT_EQ(changes, Count("aliases/add"));
    // A reset of every apartment's settings sent to the paused intercom has no verdict either:
    // sent, and not confirmed.
    EXPECT_EQ(504,
              Curl("PATCH", "/v1/settings/apartments/apply", R"({"ringTypeEnable":true})").status);
    Resume();
    ASSERT_NO_FATAL_FAILURE(AwaitIntercomAnswers());
    EXPECT_EQ(204,
              Curl("PATCH", "/v1/settings/apartments/apply", R"({"ringTypeEnable":true})").status);

    Reply key = Curl("GET", "/v1/rfids/00000000A1B2C3", "");
    EXPECT_EQ(200, key.status);
    EXPECT_EQ(R"({"rfid":"00000000A1B2C3","door_access":[1]})", key.body);
    EXPECT_EQ(200, Status("/v1/codes/123456"));
    Reply apartment = Curl("GET", "/v1/apartments/12", "");
    EXPECT_EQ(200, apartment.status);
    EXPECT_NE(std::string::npos, apartment.body.find(R"("sip_number":"101")")) << apartment.body;

    // The broker restarting: a delete that could not even ask is no "not found" either. Once
    // the broker is seen away it was not sent, and says so: 503 with why.
    broker_.Stop();
    Reply restarting = Curl("DELETE", "/v1/rfids/00000000A1B2C3", "");
    EXPECT_EQ(0u, restarting.body.rfind(R"({"error":{"message":"Internal error)", 0))
        << restarting.body;
    EXPECT_TRUE((restarting.status == 500 && restarting.body == kInternal) ||
                (restarting.status == 503 && Has(restarting.body, "no broker connection")))
        << restarting.status << " " << restarting.body;
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return Status("/v1/rfids/00000000A1B2C3") == 200; }, 60000));
    EXPECT_EQ(204, Curl("DELETE", "/v1/rfids/00000000A1B2C3", "").status);
    EXPECT_EQ(404, Status("/v1/rfids/00000000A1B2C3"));
}

// Another program's change notice is no answer to this request: a pack or a table the paused
// intercom never took is not answered 2xx when a second program announces a change of its own.
TEST_F(DirectoryVerdictsTest, AnotherProgramsNoticeEndsNoAdd) {
    const struct {
        const char* path;
        std::string body;
        const char* check;
        bool upload;
    } packs[] = {
        {"/v1/rfids_pack", R"({"rfids":["00000000A1B2C4"],"door_access":[1]})",
         "/v1/rfids/00000000A1B2C4", false},
        {"/v1/codes_pack", R"({"codes":["654321"],"door_access":[1]})", "/v1/codes/654321", false},
        {"/v1/aliases/import", std::string(kHeader) + "\"42\";\"142\";0;\"\";\"\";7;0\r\n",
         "/v1/apartments/42", true},
    };
    for (const auto& pack : packs) {
        const size_t adds = Count("aliases/add");
        Pause();
        auto answer = CurlLater("POST", pack.path, pack.body, pack.upload);
        ASSERT_TRUE(WaitUntil([&] { return Count("aliases/add") > adds; }, 60000)) << pack.path;
        ASSERT_TRUE(broker_.Publish("aliases/list/changed", R"({"origin":"AddAliases"})"));
        Reply r = answer.get();
        EXPECT_EQ(504, r.status) << pack.path;
        EXPECT_EQ(kUnconfirmed, r.body) << pack.path;
        Resume();
        // Once resumed, the intercom takes the add it held.
        ASSERT_TRUE(WaitUntil([&] { return Status(pack.check) == 200; }, 60000)) << pack.path;
    }

    // An apartment: the intercom stops as Quenta's add reaches it, and a second program announces
    // a change of its own meanwhile. The second program sees the add as the intercom does: on a
    // busy machine the intercom may take it first, an honest 201, and another apartment is tried.
    for (int attempt = 1;; ++attempt) {
        const std::string id = std::to_string(39 + 2 * attempt);
        Second({"aliases/add"},
               [this, id](SecondProgram& self, const std::string&, const std::string& payload) {
                   if (payload.find(R"("k":")" + id + "\"") == std::string::npos)
                       return;
                   Pause();
                   self.Publish("aliases/list/changed", R"({"origin":"AddAliases"})");
               });
        Reply apartment = Curl("POST", "/v1/apartments",
                               R"({"id":")" + id + R"(","sip_number":"1)" + id + R"("})");
        const bool paused = paused_.load();
        second_.reset();
        Resume();
        if (apartment.status != 201) {
            EXPECT_EQ(504, apartment.status) << apartment.body;
            EXPECT_TRUE(paused);
            ASSERT_TRUE(WaitUntil([&] { return Status("/v1/apartments/" + id) == 200; }, 60000));
            break;
        }
        ASSERT_LT(attempt, 3) << "the add was always taken before the pause";
    }
}

// The line settings are part of the change: when the intercom stops before it has taken them,
// the answer is no 2xx.
TEST_F(DirectoryVerdictsTest, LineSettingsStepDecidesTheAnswer) {
    const std::string line =
        R"("analog_number":"57","call_type":"analog","analog_line_voltage_idle":5.0,)"
        R"("analog_line_voltage_lifted":8.0,"analog_line_voltage_button_pressed":11.0,)"
        R"("digi_line_voltage_lifted":4.0)";
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", R"({"id":"56",)" + line + "}").status)
        << quenta_.Output();
    // The pause comes from a second program that sees the same message as the intercom: on a busy
    // machine the intercom may take the whole change first, an honest 2xx. Such an attempt proves
    // nothing, and the case is tried again with a new value.
    const auto newApartment = [&](const char* id) {
        return [&line, id](int attempt) {
            return R"({"id":")" + std::string(id) + std::to_string(attempt) + "\"," + line + "}";
        };
    };
    // Each attempt a volume other than the last one, within the volume's 0..6.
    const auto newVolume = [](int first) {
        return [first](int attempt) {
            return R"({"ring_volume":)" + std::to_string((first + 2 * attempt) % 7) + "}";
        };
    };
    const struct {
        const char* what;
        const char* method;
        std::string path;
        std::function<std::string(int)> body;
        // The topic on which the intercom is paused, and which message of it.
        const char* pauseOn;
        int nth;
    } cases[] = {
        {"new apartment, paused after the add's notice", "POST", "/v1/apartments",
         newApartment("57"), "aliases/list/changed", 1},
        {"new apartment, paused as the settings go out", "POST", "/v1/apartments",
         newApartment("58"), "aliases/settings/update", 1},
        {"changed apartment, paused after the add's notice", "PATCH", "/v1/apartments/56",
         newVolume(1), "aliases/list/changed", 2},
        {"changed apartment, paused as the settings go out", "PATCH", "/v1/apartments/56",
         newVolume(2), "aliases/settings/update", 1},
    };
    for (const auto& c : cases) {
        for (int attempt = 1;; ++attempt) {
            std::atomic<int> seen{0};
            const char* topic = c.pauseOn;
            const int nth = c.nth;
            Second({"aliases/list/changed", "aliases/settings/update"},
                   [this, &seen, topic, nth](SecondProgram&, const std::string& on,
                                             const std::string&) {
                       if (on == topic && ++seen == nth)
                           Pause();
                   });
            Reply r = Curl(c.method, c.path, c.body(attempt));
            const bool paused = paused_.load();
            second_.reset();
            Resume();
            ASSERT_TRUE(WaitUntil([&] { return Status("/v1/rfids") == 200; }, 60000));
            if (r.status != 201 && r.status != 204) {
                EXPECT_EQ(504, r.status) << c.what << " " << r.body;
                EXPECT_TRUE(paused) << c.what;
                break;
            }
            ASSERT_LT(attempt, 5) << c.what << ": the change was always taken before the pause";
        }
    }
}

// A listing while a second program moves an apartment between every two pages: never a 200 that
// lacks a stable apartment or lists one twice.
TEST_F(DirectoryVerdictsTest, ListingWhileAnotherProgramMovesApartments) {
    std::string table = kHeader;
    for (int i = 10; i < 30; ++i)
        table += "\"F" + std::to_string(i) + "\";\"900\";0;\"\";\"\";7;0\r\n";
    std::vector<std::string> stable;
    for (int i = 0; i < 400; ++i) {
        const std::string id = "A" + std::to_string(1000 + i);
        stable.push_back(id);
        table += "\"" + id + "\";\"" + std::to_string(2000 + i) + "\";0;\"\";\"\";7;0\r\n";
    }
    Reply imported = Curl("POST", "/v1/aliases/import", table, "api_user", kApiPassword, true);
    ASSERT_EQ(200, imported.status) << imported.body;

    // Between two pages: as a page past the first is asked for, an apartment ahead of every
    // stable one moves to the end of the directory, so every later page starts one further on.
    auto moved = std::make_shared<std::atomic<int>>(0);
    Second({"aliases/list/retrieve"}, [moved](SecondProgram& self, const std::string&,
                                              const std::string& payload) {
        if (payload.find(R"("offset":0,)") != std::string::npos || moved->load() >= 20)
            return;
        const std::string id = "F" + std::to_string(10 + (*moved)++);
        self.Publish("aliases/delete_from_api",
                     Change(R"([{"k":")" + id + R"(","v":"","ct":0,"uc":"","akc":"","os":0}])"));
        self.Publish("aliases/add", Change(R"([{"k":")" + id +
                                           R"(","v":"900","ct":0,"uc":"","akc":"","os":7,)"
                                           R"("dtuc":0}])"));
    });
    // Each stable apartment once in a listing answered 200.
    auto whole = [&stable](const std::string& body, const std::string& before,
                           const std::string& after) {
        for (const std::string& id : stable) {
            const std::string entry = before + id + after;
            const size_t at = body.find(entry);
            if (at == std::string::npos || body.find(entry, at + 1) != std::string::npos)
                return ::testing::AssertionFailure() << id << " missing or twice";
        }
        return ::testing::AssertionSuccess();
    };
    const struct {
        const char* path;
        const char* before;
        const char* after;
    } listings[] = {{"/v1/apartments", R"({"id":")", R"(",)"},
                    {"/v1/aliases/export", "\r\n\"", "\";"}};
    for (const auto& listing : listings) {
        Reply listed = Curl("GET", listing.path, "");
        EXPECT_EQ(500, listed.status) << listing.path;
        if (listed.status == 200) {
            EXPECT_TRUE(whole(listed.body, listing.before, listing.after)) << listing.path;
        }
    }
    second_.reset();
    Reply quiet = Curl("GET", "/v1/apartments", "");
    ASSERT_EQ(200, quiet.status);
    EXPECT_TRUE(whole(quiet.body, R"({"id":")", R"(",)"));
}

// A text with a line break goes out quoted in the alias table and comes back as it was.
TEST_F(DirectoryVerdictsTest, ExportKeepsLineBreaksAndImportReadsThemBack) {
    ASSERT_TRUE(broker_.Publish(
        "aliases/add",
        Change(R"([{"k":"77","v":"7\r\n7","ct":0,"uc":"","akc":"","os":7,"dtuc":0},)"
               R"({"k":"78","v":"say \"hi\"\nthen","ct":0,"uc":"","akc":"","os":7,"dtuc":0},)"
               R"({"k":"79","v":"179","ct":0,"uc":"","akc":"","os":7,"dtuc":0}])")));
    ASSERT_TRUE(WaitUntil([&] { return Status("/v1/apartments/79") == 200; }, 60000));
    const std::string rows =
        "\"77\";\"7\r\n7\";0;\"\";\"\";7;0\r\n"
        "\"78\";\"say \"\"hi\"\"\nthen\";0;\"\";\"\";7;0\r\n"
        "\"79\";\"179\";0;\"\";\"\";7;0\r\n";
    Reply exported = Curl("GET", "/v1/aliases/export", "");
    ASSERT_EQ(200, exported.status);
    EXPECT_EQ(kHeader + rows, exported.body);

    ASSERT_EQ(200, Curl("DELETE", "/v1/apartments", R"({"apartIds":["77","78","79"]})").status);
    ASSERT_EQ(404, Curl("GET", "/v1/aliases/export", "").status);
    Reply imported =
        Curl("POST", "/v1/aliases/import", exported.body, "api_user", kApiPassword, true);
    EXPECT_EQ(200, imported.status) << imported.body;
    Reply again = Curl("GET", "/v1/aliases/export", "");
    EXPECT_EQ(200, again.status);
    EXPECT_EQ(exported.body, again.body);
}

// The line settings table keeps a key with a line break inside its quotes, and its import reads
// the row back whole: the key is then refused by name, as a set's key takes no control character.
TEST_F(DirectoryVerdictsTest, SettingsTableKeepsAKeyWithALineBreak) {
    ASSERT_TRUE(broker_.Publish(
        "aliases/add",
        Change(R"([{"k":"7\n9","v":"79","ct":1,"uc":"","akc":"","os":7,"dtuc":0}])")));
    const std::string row = "\"7\n9\";1;3;8;5;11;4;15;4;6\r\n";
    Reply exported;
    ASSERT_TRUE(WaitUntil(
        [&] {
            broker_.Publish("aliases/settings/update",
                            R"({"aliasSettings":{"k":"7\n9","rt":1,"rv":3,"ai":1419,"al":2271,)"
                            R"("ab":3122,"dl":1135,"um":4,"uv":15,"pv":6}})");
            exported = Curl("GET", "/v1/aliases/settings/export", "");
            return exported.status == 200 && exported.body.find(row) != std::string::npos;
        },
        60000))
        << exported.status << " " << exported.body;
    EXPECT_EQ(std::string("k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n") + row, exported.body);
    Reply imported =
        Curl("POST", "/v1/aliases/settings/import", exported.body, "api_user", kApiPassword, true);
    EXPECT_EQ(400, imported.status);
    EXPECT_EQ(Error(70, "Wrong import aliase setting, not validate apartment 7\\n9"),
              imported.body);
}

// An alias table import answers what it imported: bare LF line ends are read as line ends, and a
// row that is no alias or that the directory would drop refuses the import with the row named.
TEST_F(DirectoryVerdictsTest, AliasTableImportAnswersWhatItImported) {
    const std::string header = kHeader;
    const struct {
        const char* what;
        std::string table;
        int status;
        std::string body;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"LF line ends",
         "k;v;ct;uc;akc;os;dtuc\n\"81\";\"181\";0;\"\";\"\";7;0\n\"82\";\"182\";0;\"\";\"\";7\n",
         200,
         "",
         {"81", "82"},
         {}},
        {"a code the directory drops",
         header + "\"86\";\"186\";0;\"\";\"\";7;0\r\n\"83\";\"183\";0;\"12\";\"\";7;0\r\n",
         400,
         Error(1, "Wrong parameters, row 3: invalid data"),
         {},
         {"86", "83"}},
        {"five fields",
         header + "\"84\";\"184\";0;\"\";7\r\n",
         400,
         Error(1, "Wrong parameters, row 2: wrong columns size 5"),
         {},
         {"84"}},
        {"a number that is none",
         header + "\"85\";\"185\";x;\"\";\"\";7;0\r\n",
         400,
         Error(1, "Wrong parameters, row 2: ct, os and dtuc must be integers"),
         {},
         {"85"}},
        {"the header alone",
         header,
         400,
         Error(1, "Wrong parameters, no alias rows in the table"),
         {},
         {}},
    };
    for (const auto& c : cases) {
        Reply r = Curl("POST", "/v1/aliases/import", c.table, "api_user", kApiPassword, true);
        EXPECT_EQ(c.status, r.status) << c.what;
        EXPECT_EQ(c.body, r.body) << c.what;
        for (const std::string& id : c.present)
            EXPECT_EQ(200, Status("/v1/apartments/" + id)) << c.what << " " << id;
        for (const std::string& id : c.absent)
            EXPECT_EQ(404, Status("/v1/apartments/" + id)) << c.what << " " << id;
    }
}

}  // namespace

// Quenta's apartment and handset routes against a scripted intercom on a real broker, for what the
// real intercom does not do on demand: refusing adds (also the one that puts an apartment back),
// storing part of a refused add, stored line sets with a member missing or mistyped, and voltage
// reports that hold no number.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;

const char kInternalError[] = R"({"error":{"message":"Internal error","code":8}})";
const char kAlreadyExists[] =
    R"({"error":{"message":"Apartment with given id already exists","code":12}})";
const char kRestoreFailed[] = "[E] restore of apartment 12 failed";

std::string Write(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string TextMember(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject() || !value.HasMember(name) || !value[name].IsString()) {
        return "";
    }
    return value[name].GetString();
}

// The objects of a change envelope's "settings", each written out.
std::vector<std::string> EnvelopeItems(const std::string& payload) {
    rapidjson::Document document;
    document.Parse(payload.c_str());
    std::vector<std::string> items;
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("settings") ||
        !document["settings"].IsArray()) {
        return items;
    }
    for (const auto& item : document["settings"].GetArray()) {
        items.push_back(Write(item));
    }
    return items;
}

// How the directory judges one add.
enum class Verdict {
    kAccept,     // stores the items
    kRefuse,     // stores nothing and warns
    kNonUnique,  // stores nothing and warns of non-unique records
    kPartial,    // stores the items and still warns
    kSwallow,    // confirms without a warning but stores nothing
};

// The intercom's alias directory as these routes meet it: a list of items, adds judged by a queue
// of verdicts (accepted once the queue is empty), a stored line set per apartment, and the
// handset line's reports.
class ScriptedDirectory {
public:
    void Reset(std::vector<std::string> items, std::deque<Verdict> verdicts) {
        std::lock_guard<std::mutex> guard(lock_);
        items_ = std::move(items);
        verdicts_ = std::move(verdicts);
    }
    void SetLineSet(const std::string& key, const std::string& payload) {
        std::lock_guard<std::mutex> guard(lock_);
        sets_[key] = payload;
    }
    // The status number and the voltage report's text ("" sends none) of the next handset checks.
    void SetHandset(int status, const std::string& voltage) {
        std::lock_guard<std::mutex> guard(lock_);
        handsetStatus_ = status;
        voltage_ = voltage;
    }
    // How the list walks end: after `answered` items a page comes empty (silent: none comes),
    // though the total still counts every item.
    void SetWalk(size_t answered, bool silent) {
        std::lock_guard<std::mutex> guard(lock_);
        walkAnswered_ = answered;
        walkSilent_ = silent;
    }
    // The next update finds its old item gone, as when another client deleted it meanwhile.
    void LoseOnUpdate() {
        std::lock_guard<std::mutex> guard(lock_);
        loseOnUpdate_ = true;
    }
    // The items held, as "key:value" joined by commas.
    std::string Held() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::string held;
        for (const std::string& item : items_) {
            rapidjson::Document document;
            document.Parse(item.c_str());
            held += (held.empty() ? "" : ",") + TextMember(document, "k") + ":" +
                    TextMember(document, "v");
        }
        return held;
    }

    // The directory's verdict on the change being answered, under its tag.
    static void Judge(BrokerPeer& peer, int changed, int nonUnique, int leftOut) {
        peer.Publish(TOPIC_ALIASES_CHANGE_VERDICT,
                     R"({"verdict":"taken","changed":)" + std::to_string(changed) +
                         R"(,"overLimit":0,"nonUnique":)" + std::to_string(nonUnique) +
                         R"(,"leftOut":)" + std::to_string(leftOut) + "}");
    }

    void Answer(BrokerPeer& peer, const std::string& topic, const std::string& payload) {
        std::lock_guard<std::mutex> guard(lock_);
        rapidjson::Document request;
        request.Parse(payload.c_str());
        const std::string changed = R"({"origin":"AddAliases"})";
        if (topic == Topic(TOPIC_ALIASES_LIST_RETRIEVE) ||
            topic == Topic(TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE)) {
            const bool sets = topic == Topic(TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE);
            std::vector<std::string> all;
            if (sets) {
                for (const auto& entry : sets_) {
                    all.push_back(entry.second);
                }
            } else {
                all = items_;
            }
            const size_t offset =
                request.IsObject() && request.HasMember("offset") && request["offset"].IsUint()
                    ? request["offset"].GetUint()
                    : 0;
            const size_t count =
                request.IsObject() && request.HasMember("count") && request["count"].IsUint()
                    ? request["count"].GetUint()
                    : 10;
            if (offset >= walkAnswered_ && offset < all.size() && walkSilent_) {
                return;
            }
            std::string list;
            size_t n = 0;
            for (size_t i = offset; i < all.size() && i < offset + count && i < walkAnswered_;
                 ++i, ++n) {
                list += (list.empty() ? "" : ",") + all[i];
            }
            peer.Publish(sets ? TOPIC_ALIASES_SETTINGS_LIST : TOPIC_ALIASES_LIST,
                         R"({"paging":{"offset":)" + std::to_string(offset) + R"(,"count":)" +
                             std::to_string(n) + R"(},"total":)" + std::to_string(all.size()) +
                             R"(,"list":[)" + list + "]}");
        } else if (topic == Topic(TOPIC_ALIASES_FILTER_ALIAS) ||
                   topic == Topic(TOPIC_ALIASES_FILTER_ACCESSKEY) ||
                   topic == Topic(TOPIC_ALIASES_FILTER_UNLOCKCODE)) {
            const char* field = topic == Topic(TOPIC_ALIASES_FILTER_ALIAS)       ? "k"
                                : topic == Topic(TOPIC_ALIASES_FILTER_ACCESSKEY) ? "akc"
                                                                                 : "uc";
            const std::string key = TextMember(request, "filterValue");
            std::string list;
            int count = 0;
            for (const std::string& item : items_) {
                rapidjson::Document document;
                document.Parse(item.c_str());
                if (TextMember(document, field) == key) {
                    list += (list.empty() ? "" : ",") + item;
                    ++count;
                }
            }
            const std::string n = std::to_string(count);
            peer.Publish(TOPIC_ALIASES_LIST_FILTERED, R"({"paging":{"offset":0,"count":)" + n +
                                                          R"(},"total":)" + n + R"(,"list":[)" +
                                                          list + "]}");
        } else if (topic == Topic(TOPIC_ALIASES_SETTINGS_RETRIEVE)) {
            auto found = sets_.find(TextMember(request, "k"));
            peer.Publish(TOPIC_ALIASES_SETTINGS, found == sets_.end() ? "{}" : found->second);
        } else if (topic == Topic(TOPIC_ALIASES_DELETE)) {
            const size_t before = items_.size();
            for (const std::string& gone : EnvelopeItems(payload)) {
                rapidjson::Document document;
                document.Parse(gone.c_str());
                const std::string key = TextMember(document, "k");
                std::vector<std::string> kept;
                for (const std::string& item : items_) {
                    rapidjson::Document held;
                    held.Parse(item.c_str());
                    if (TextMember(held, "k") != key) {
                        kept.push_back(item);
                    }
                }
                items_ = kept;
            }
            peer.Publish(TOPIC_ALIASES_LIST_CHANGED, R"({"origin":"DeleteAliases"})");
            Judge(peer, static_cast<int>(before - items_.size()), 0, 0);
        } else if (topic == Topic(TOPIC_ALIASES_ADD)) {
            Verdict verdict = Verdict::kAccept;
            if (!verdicts_.empty()) {
                verdict = verdicts_.front();
                verdicts_.pop_front();
            }
            const std::vector<std::string> added = EnvelopeItems(payload);
            const int count = static_cast<int>(added.size());
            if (verdict == Verdict::kAccept || verdict == Verdict::kPartial) {
                for (const std::string& item : added) {
                    items_.push_back(item);
                }
            }
            if (verdict == Verdict::kRefuse || verdict == Verdict::kPartial) {
                peer.Publish(TOPIC_DEVICE_ANSWERS,
                             R"({"p":4,"m":"[W] CallersAliasesList::AddRange too many"})");
            } else if (verdict == Verdict::kNonUnique) {
                peer.Publish(TOPIC_DEVICE_ANSWERS, R"({"p":4,"m":"[W] CallersAliasesList::)"
                                                   R"(AddRange Remove non-unique recs: 1"})");
            }
            peer.Publish(TOPIC_ALIASES_LIST_CHANGED, changed);
            // A swallowed add is told as what it was: nothing of it stored.
            switch (verdict) {
                case Verdict::kAccept:
                    Judge(peer, count, 0, 0);
                    break;
                case Verdict::kNonUnique:
                    Judge(peer, 0, 1, 0);
                    break;
                case Verdict::kPartial:
                    Judge(peer, count, 0, 1);
                    break;
                default:
                    Judge(peer, 0, 0, count);
            }
        } else if (topic == Topic(TOPIC_ALIASES_UPDATE)) {
            // As the intercom does: the old item matched by its key or code is replaced; one it
            // does not hold is only logged (not to the broker), and the notice comes either way.
            if (loseOnUpdate_) {
                items_.clear();
                loseOnUpdate_ = false;
            }
            bool updated = false;
            rapidjson::Document change;
            change.Parse(payload.c_str());
            if (!change.HasParseError() && change.IsObject() && change.HasMember("settings") &&
                change["settings"].IsObject() && change["settings"].HasMember("old") &&
                change["settings"].HasMember("new")) {
                const rapidjson::Value& old = change["settings"]["old"];
                rapidjson::Value& fresh = change["settings"]["new"];
                // Stored items carry every member.
                if (fresh.IsObject() && !fresh.HasMember("dtuc")) {
                    fresh.AddMember("dtuc", 0, change.GetAllocator());
                }
                for (std::string& item : items_) {
                    rapidjson::Document held;
                    held.Parse(item.c_str());
                    const bool key = !TextMember(old, "akc").empty() &&
                                     TextMember(held, "akc") == TextMember(old, "akc");
                    const bool code = !TextMember(old, "uc").empty() &&
                                      TextMember(held, "uc") == TextMember(old, "uc");
                    if (key || code) {
                        item = Write(fresh);
                        updated = true;
                        break;
                    }
                }
            }
            peer.Publish(TOPIC_ALIASES_LIST_CHANGED, R"({"origin":"UpdateAlias"})");
            Judge(peer, updated ? 1 : 0, 0, updated ? 0 : 1);
        } else if (topic == Topic(TOPIC_ALIASES_SETTINGS_UPDATE)) {
            // The set is kept as sent, so that reading it back confirms the change.
            if (request.IsObject() && request.HasMember("aliasSettings") &&
                request["aliasSettings"].IsObject()) {
                sets_[TextMember(request["aliasSettings"], "k")] = Write(request["aliasSettings"]);
            }
            peer.Publish(TOPIC_ALIASES_LIST_CHANGED, changed);
            Judge(peer, 1, 0, 0);
        } else if (topic == Topic(TOPIC_DEVICE_UKD_CHECK)) {
            if (!voltage_.empty()) {
                rapidjson::Document report(rapidjson::kObjectType);
                auto& allocator = report.GetAllocator();
                report.AddMember("message", rapidjson::Value(voltage_.c_str(), allocator),
                                 allocator);
                report.AddMember("lineNumber", "3", allocator);
                peer.Publish(TOPIC_DEVICE_LINE_VOLTAGE_STATUS, Write(report));
            }
            peer.Publish(TOPIC_DEVICE_UKD_STATUS,
                         R"({"message":"","status":)" + std::to_string(handsetStatus_) + "}");
        }
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> items_;
    std::deque<Verdict> verdicts_;
    std::map<std::string, std::string> sets_;
    int handsetStatus_ = 9;
    std::string voltage_;
    size_t walkAnswered_ = SIZE_MAX;
    bool walkSilent_ = false;
    bool loseOnUpdate_ = false;
};

// The handset line section as the intercom publishes it, with the analog thresholds at 5, 8 and
// 11 V (raw 1419, 2271, 3122) and the digital lifted one at 4 V (raw 1135). The ring volume marks
// the copy; it stays within what an apartment's own set takes, since new apartments start from it.
std::string LineSection(int mode, int ringVolume) {
    return R"({"hundred1":[57],"digitHandset":[],"kkmtype":1,"mode":)" + std::to_string(mode) +
           R"(,"analogLineVoltageIdle":1419,"analogLineVoltageLifted":2271,)"
           R"("analogLineVoltageButtonPressed":3122,"digiLineVoltageLifted":1135,)"
           R"("digiLineTimingsStartMs":5,"digiLineTimingsStopMs":6,)"
           R"("digiLineTimingsCountPulse0Us":7,"digiLineTimingsCountPulse1Us":8,)"
           R"("digiLineTimingsButtonPressPulseMs":9,"kkmTimingsStartMs":10,)"
           R"("kkmTimingsStopMs":11,"kkmTimingsCountPulse0Us":12,)"
           R"("kkmTimingsCountPulse1Us":13,"ringVolume":)" +
           std::to_string(ringVolume) + R"(,"ringType":1})";
}

class ApartmentsPeerTest : public QuentaOnBrokerTest {
protected:
    ApartmentsPeerTest() : QuentaOnBrokerTest("apt") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareRoot("api:pw\n"));
        peer_.SetScript(
            [this](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
                directory_.Answer(peer, topic, payload);
            });
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        ASSERT_TRUE(broker_.Publish("settings/ukd/get", LineSection(1, 3), true));
        ASSERT_EQ(1, SetSystemReady(true));
        StartQuenta();
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << program_.Output();
        ASSERT_NO_FATAL_FAILURE(UseLineSection(1, 3));
    }
    void TearDown() override {
        EndQuenta();
        peer_.SetScript(nullptr);
        QuentaOnBrokerTest::TearDown();
    }

    CurlReply Request(const std::string& method, const std::string& path,
                      const std::string& body = "") {
        return Curl(root_.Path(), httpPort_, method, path, body, "api", "pw", 60);
    }
    // Publishes a line section and waits until Quenta's copy of it is that one (told by its ring
    // volume).
    void UseLineSection(int mode, int ringVolume) {
        ASSERT_TRUE(broker_.Publish("settings/ukd/get", LineSection(mode, ringVolume), true));
        const std::string mark = R"("ring_volume":)" + std::to_string(ringVolume) + ",";
        ASSERT_TRUE(WaitUntil(
            [&] {
                const CurlReply analog = Request("GET", "/v1/settings/analog");
                return analog.status == 200 && analog.body.find(mark) != std::string::npos;
            },
            60s))
            << program_.Output();
    }

    ScriptedDirectory directory_;
    BrokerPeer peer_{{TOPIC_ALIASES_FILTER_ALIAS, TOPIC_ALIASES_SETTINGS_RETRIEVE,
                      TOPIC_ALIASES_DELETE, TOPIC_ALIASES_ADD, TOPIC_ALIASES_SETTINGS_UPDATE,
                      TOPIC_DEVICE_UKD_CHECK, TOPIC_ALIASES_LIST_RETRIEVE,
                      TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE, TOPIC_ALIASES_FILTER_ACCESSKEY,
                      TOPIC_ALIASES_FILTER_UNLOCKCODE, TOPIC_ALIASES_UPDATE}};
};

const char kStoredTwelve[] = R"({"k":"12","v":"101","ct":0,"uc":"","akc":"","os":5,"dtuc":0})";
const char kFullSet[] =
    R"({"k":"12","rt":1,"rv":3,"ai":1419,"al":2271,"ab":3122,"dl":1135,"um":4,"uv":15,"pv":6})";

// A refused add puts the stored apartment back for real: what the add left under the id goes, the
// old items come back and must be found again; when that fails the reply is an internal error and
// the failure is logged. No line set goes out after a refused add.
TEST_F(ApartmentsPeerTest, RefusedAddPutsTheApartmentBackOrSaysItCouldNot) {
    directory_.SetLineSet("12", kFullSet);
    const struct {
        const char* method;
        const char* path;
        const char* body;
    } replace{"POST", "/v1/apartments", R"({"id":"12","sip_number":"102"})"},
        change{"PATCH", "/v1/apartments/12", R"({"sip_number":"102"})"},
        added{"POST", "/v1/apartments", R"({"id":"13","sip_number":"103"})"};
    using V = Verdict;
    // A restore is accepted unless a row says otherwise (an empty queue accepts).
    const struct {
        const char* name;
        decltype(replace) ask;
        Verdict change;
        Verdict restore;
        int status;
        std::string reply;
        bool restoreFails;
        const char* held;  // the directory afterwards
    } cases[] = {
        {"accepted replace", replace, V::kAccept, V::kAccept, 204, "", false, "12:102"},
        {"refused, put back", replace, V::kRefuse, V::kAccept, 500, kInternalError, false,
         "12:101"},
        {"non-unique, put back", replace, V::kNonUnique, V::kAccept, 500, kAlreadyExists, false,
         "12:101"},
        {"non-unique, restore refused", replace, V::kNonUnique, V::kRefuse, 500, kInternalError,
         true, ""},
        {"partly stored, put back", replace, V::kPartial, V::kAccept, 500, kInternalError, false,
         "12:101"},
        {"partly stored, restore refused", replace, V::kPartial, V::kRefuse, 500, kInternalError,
         true, ""},
        {"restore confirmed but not stored", replace, V::kRefuse, V::kSwallow, 500, kInternalError,
         true, ""},
        {"change non-unique, put back", change, V::kNonUnique, V::kAccept, 400, "", false,
         "12:101"},
        {"change non-unique, restore refused", change, V::kNonUnique, V::kRefuse, 500,
         kInternalError, true, ""},
        {"new, partly stored", added, V::kPartial, V::kAccept, 500, kInternalError, false,
         "12:101"},
        {"new, non-unique", added, V::kNonUnique, V::kAccept, 500, kAlreadyExists, false, "12:101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        directory_.Reset({kStoredTwelve}, {c.change, c.restore});
        const size_t updates = peer_.On(TOPIC_ALIASES_SETTINGS_UPDATE).size();
        const int failures = CountOf(program_.Output(), kRestoreFailed);
        const CurlReply reply = Request(c.ask.method, c.ask.path, c.ask.body);
        EXPECT_EQ(c.status, reply.status) << program_.Output();
        EXPECT_EQ(c.reply, reply.body);
        EXPECT_EQ(c.held, directory_.Held());
        if (c.restoreFails) {
            EXPECT_TRUE(program_.WaitLog(kRestoreFailed, failures + 1, 60s)) << program_.Output();
        } else {
            EXPECT_EQ(failures, CountOf(program_.Output(), kRestoreFailed));
        }
        const size_t sent = peer_.On(TOPIC_ALIASES_SETTINGS_UPDATE).size();
        EXPECT_EQ(c.status < 300 ? updates + 1 : updates, sent);
    }
    EXPECT_EQ(std::string::npos, program_.Output().find("restore of apartment 13"));
}

// The nine line keys follow an analog apartment only when its stored set holds every member with
// its type; otherwise the object ends after "rfids".
TEST_F(ApartmentsPeerTest, StoredLineSetShowsOnlyWhenWhole) {
    const std::string apartment =
        R"({"id":"57","sip_number":"","analog_number":"57","call_type":"analog",)"
        R"("door_access":[1],"access_codes":[],"rfids":[])";
    const std::string lineKeys =
        R"(,"ring_type":1,"ring_volume":3,"analog_line_voltage_idle":5.00,)"
        R"("analog_line_voltage_lifted":8.00,"analog_line_voltage_button_pressed":11.00,)"
        R"("digi_line_voltage_lifted":4.00,"analog_mic_sensitivity":4,"analog_volume":15,)"
        R"("proxy_handset_speaker_volume":6})";
    const struct {
        const char* name;
        std::string set;
        bool shown;
    } cases[] = {
        {"whole",
         R"({"k":"57","rt":1,"rv":3,"ai":1419,"al":2271,"ab":3122,"dl":1135,)"
         R"("um":4,"uv":15,"pv":6})",
         true},
        {"voltages as fractions",
         R"({"k":"57","rt":1,"rv":3,"ai":1419.9,"al":2271.5,)"
         R"("ab":3122.2,"dl":1135.7,"um":4,"uv":15,"pv":6})",
         true},
        {"no pv",
         R"({"k":"57","rt":1,"rv":3,"ai":1419,"al":2271,"ab":3122,"dl":1135,)"
         R"("um":4,"uv":15})",
         false},
        {"pv as text",
         R"({"k":"57","rt":1,"rv":3,"ai":1419,"al":2271,"ab":3122,"dl":1135,)"
         R"("um":4,"uv":15,"pv":"6"})",
         false},
        {"negative pv",
         R"({"k":"57","rt":1,"rv":3,"ai":1419,"al":2271,"ab":3122,"dl":1135,)"
         R"("um":4,"uv":15,"pv":-1})",
         false},
        {"no k",
         R"({"rt":1,"rv":3,"ai":1419,"al":2271,"ab":3122,"dl":1135,"um":4,"uv":15,)"
         R"("pv":6})",
         false},
        {"ai as text",
         R"({"k":"57","rt":1,"rv":3,"ai":"5","al":2271,"ab":3122,"dl":1135,)"
         R"("um":4,"uv":15,"pv":6})",
         false},
        {"no JSON", "not json", false},
    };
    directory_.Reset({R"({"k":"57","v":"57","ct":1,"uc":"","akc":"","os":1,"dtuc":0})"}, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        directory_.SetLineSet("57", c.set);
        const CurlReply reply = Request("GET", "/v1/apartments/57");
        EXPECT_EQ(200, reply.status) << program_.Output();
        EXPECT_EQ(apartment + (c.shown ? lineKeys : "}"), reply.body);
    }
}

// A handset status read from the voltage: a reading that holds no number (or one past the float
// range) tells no state under an analog or digital line and answers as no reading does; a named
// status or a line of another mode takes the text as it is.
TEST_F(ApartmentsPeerTest, VoltageWithoutANumberTellsNoHandsetState) {
    const struct {
        int mode;
        int status;  // the intercom's status number; 9 names none
        const char* voltage;
        int reply;
        const char* handset;  // "status" of a 200 reply
    } cases[] = {
        {1, 9, "6.0", 200, "phone down"}, {1, 9, " 12.5 V", 200, "line not normal"},
        {1, 9, "abc", 500, nullptr},      {1, 9, "V 6.0", 500, nullptr},
        {1, 9, "1e40", 500, nullptr},     {1, 9, "nan", 200, ""},
        {1, 2, "abc", 200, "line_busy"},  {2, 9, "3.0", 200, "phone up"},
        {2, 9, "abc", 500, nullptr},      {0, 9, "abc", 200, ""},
    };
    int mode = 1;
    int ringVolume = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.voltage);
        if (c.mode != mode) {
            mode = c.mode;
            ASSERT_NO_FATAL_FAILURE(UseLineSection(mode, ++ringVolume));
        }
        directory_.SetHandset(c.status, c.voltage);
        const CurlReply reply = Request("GET", "/v1/analog_handset_status/57");
        EXPECT_EQ(c.reply, reply.status) << program_.Output();
        if (c.handset == nullptr) {
            EXPECT_EQ("", reply.body);
            continue;
        }
        rapidjson::Document voltage(rapidjson::kObjectType);
        voltage.AddMember("v", rapidjson::StringRef(c.voltage), voltage.GetAllocator());
        const std::string quoted = Write(voltage["v"]);
        EXPECT_EQ(R"({"apartment_number":"57","line_number":"3","voltage":)" + quoted +
                      R"(,"status":")" + c.handset + R"("})",
                  reply.body);
    }
    EXPECT_TRUE(program_.Running());
}

// A listing is the whole directory or an error: a walk that ends short of the total (an empty page,
// a page that never comes) answers 500, never a 200 with what came so far.
TEST_F(ApartmentsPeerTest, ListingsThatStopPartWayAnswer500) {
    std::vector<std::string> items;
    for (int i = 10; i < 35; ++i) {
        items.push_back(R"({"k":"","v":"","ct":0,"uc":"55)" + std::to_string(i) +
                        R"(","akc":"00000000000A)" + std::to_string(i) + R"(","os":1,"dtuc":0})");
    }
    items.push_back(kStoredTwelve);
    directory_.Reset(items, {});
    directory_.SetLineSet("12", kFullSet);
    const char* const routes[] = {"/v1/rfids_all", "/v1/rfids", "/v1/codes_all", "/v1/apartments",
                                  "/v1/aliases/export"};
    for (const char* route : routes) {
        SCOPED_TRACE(route);
        const CurlReply whole = Request("GET", route);
        EXPECT_EQ(200, whole.status);
    }
    EXPECT_EQ(25, CountOf(Request("GET", "/v1/rfids_all").body, R"("rfid":)"));

    directory_.SetWalk(20, false);
    for (const char* route : routes) {
        SCOPED_TRACE(route);
        const CurlReply cut = Request("GET", route);
        EXPECT_EQ(500, cut.status) << cut.body.substr(0, 200);
        EXPECT_EQ(kInternalError, cut.body);
    }
    // The intercom stops answering after the first pages.
    directory_.SetWalk(20, true);
    for (const char* route : {"/v1/rfids_all", "/v1/apartments"}) {
        SCOPED_TRACE(route);
        const CurlReply silent = Request("GET", route);
        EXPECT_EQ(500, silent.status) << silent.body.substr(0, 200);
        EXPECT_EQ(kInternalError, silent.body);
    }
}

// Line voltages read back and sent again keep their raw value, from the line section as from an
// apartment's own set; what the section takes, an apartment takes; negative volts are refused.
TEST_F(ApartmentsPeerTest, LineVoltagesKeepTheirRawValueOnTheWayBack) {
    TestSubscriber sets(broker_.Port(), {"settings/ukd/set", "aliases/settings/update",
                                         TestSubscriber::kSettleTopic});
    ASSERT_TRUE(sets.Start());
    // A section the REST form takes back whole: the factory analog thresholds 1022 and 1874 and a
    // digital one near the top of the measurement (14.4 V).
    std::string hundred;
    for (int n = 1; n <= 100; ++n) {
        hundred += (n > 1 ? "," : "") + std::to_string(n);
    }
    std::string grid;
    for (int n = 0; n < 255; ++n) {
        grid += (n > 0 ? "," : "") + std::to_string(1000 + n);
    }
    const std::string section =
        R"({"hundred1":[)" + hundred + R"(],"digitHandset":[)" + grid +
        R"(],"kkmtype":1,"mode":1,"analogLineVoltageIdle":1022,"analogLineVoltageLifted":1874,)"
        R"("analogLineVoltageButtonPressed":3123,"digiLineVoltageLifted":4087,)"
        R"("digiLineTimingsStartMs":10,"digiLineTimingsStopMs":3000,)"
        R"("digiLineTimingsCountPulse0Us":2,"digiLineTimingsCountPulse1Us":40000,)"
        R"("digiLineTimingsButtonPressPulseMs":1,"kkmTimingsStartMs":10,)"
        R"("kkmTimingsStopMs":3000,"kkmTimingsCountPulse0Us":2,)"
        R"("kkmTimingsCountPulse1Us":40000,"ringVolume":4,"ringType":1})";
    ASSERT_TRUE(broker_.Publish("settings/ukd/get", section, true));
    CurlReply analog;
    ASSERT_TRUE(WaitUntil(
        [&] {
            analog = Request("GET", "/v1/settings/analog");
            return analog.body.find(R"("ring_volume":4,)") != std::string::npos;
        },
        60s));
    // The same body back changes nothing, so nothing goes out.
    EXPECT_EQ(204, Request("PATCH", "/v1/settings/analog", analog.body).status);
    // With one value changed, the others go out as they were (no intercom confirms the change
    // here, so its answer is not the point).
    std::string changed = analog.body;
    const std::string ring = R"("ring_volume":4,)";
    changed.replace(changed.find(ring), ring.size(), R"("ring_volume":5,)");
    Request("PATCH", "/v1/settings/analog", changed);
    ASSERT_TRUE(WaitUntil([&] { return !sets.Messages().empty(); }, 60s));
    const std::string sent = sets.Messages().front().payload;
    EXPECT_EQ("settings/ukd/set", sets.Messages().front().topic);
    for (const char* raw :
         {R"("analogLineVoltageIdle":1022,)", R"("analogLineVoltageLifted":1874,)",
          R"("analogLineVoltageButtonPressed":3123,)", R"("digiLineVoltageLifted":4087,)"}) {
        EXPECT_NE(std::string::npos, sent.find(raw)) << raw << " in " << sent;
    }
    // A negative voltage is refused, not taken as 0.
    std::string negative = analog.body;
    const std::string idle = R"("analog_line_voltage_idle":)";
    const size_t at = negative.find(idle) + idle.size();
    negative.replace(at, negative.find(',', at) - at, "-1");
    EXPECT_EQ(400, Request("PATCH", "/v1/settings/analog", negative).status);

    // An apartment's set starts from the section (digital 14.4 V included), reads back and is
    // sent back unchanged.
    directory_.Reset({}, {});
    const CurlReply added = Request("POST", "/v1/apartments",
                                    R"({"id":"12","analog_number":"57","call_type":"analog"})");
    EXPECT_EQ(201, added.status) << added.body;
    ASSERT_TRUE(sets.Settle(broker_));
    const std::vector<TestMessage> updates = sets.Messages();
    std::string stored;
    for (const TestMessage& m : updates) {
        if (m.topic == "aliases/settings/update") {
            stored = m.payload;
        }
    }
    EXPECT_NE(std::string::npos, stored.find(R"("ai":1022,"al":1874,"ab":3123,"dl":4087)"))
        << stored;
    directory_.SetLineSet(
        "12",
        R"({"k":"12","rt":1,"rv":3,"ai":1022,"al":1874,"ab":3123,"dl":4087,"um":4,"uv":15,"pv":6})");
    const CurlReply read = Request("GET", "/v1/apartments/12");
    ASSERT_EQ(200, read.status) << read.body;
    ASSERT_TRUE(sets.Settle(broker_));
    const size_t before = sets.Messages().size();
    const CurlReply back = Request("PATCH", "/v1/apartments/12", read.body);
    EXPECT_EQ(204, back.status) << back.body;
    ASSERT_TRUE(sets.Settle(broker_));
    const std::vector<TestMessage> after = sets.Messages();
    std::string again;
    for (size_t i = before; i < after.size(); ++i) {
        if (after[i].topic == "aliases/settings/update") {
            again = after[i].payload;
        }
    }
    EXPECT_NE(std::string::npos, again.find(R"("ai":1022,"al":1874,"ab":3123,"dl":4087)")) << again;
}

// A key or code change is done only when the directory still held the old item: the intercom's
// notice comes also when it did not, so a change whose old item went meanwhile answers 500.
TEST_F(ApartmentsPeerTest, ChangesWhoseOldItemWentAnswer500) {
    const std::string key =
        R"({"k":"","v":"","ct":0,"uc":"","akc":"00000000000A10","os":1,"dtuc":0})";
    const std::string code = R"({"k":"","v":"","ct":0,"uc":"5510","akc":"","os":1,"dtuc":0})";
    const struct {
        const char* path;
        std::string item;
    } changes[] = {{"/v1/rfids/00000000000A10", key}, {"/v1/codes/5510", code}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.path);
        directory_.Reset({change.item}, {});
        EXPECT_EQ(204, Request("PATCH", change.path, R"({"door_access":[1,2]})").status)
            << directory_.Held();
        const CurlReply changed = Request("GET", change.path);
        EXPECT_NE(std::string::npos, changed.body.find("[1,2]")) << changed.body;

        directory_.LoseOnUpdate();
        const CurlReply gone = Request("PATCH", change.path, R"({"door_access":[2]})");
        EXPECT_EQ(500, gone.status);
        EXPECT_EQ(kInternalError, gone.body);
    }
    EXPECT_TRUE(program_.Running());
}

}  // namespace

// The aliases client against a scripted intercom on a real broker, for what the intercom does not
// do on demand: odd verdicts, other programs' answers, silence, strange answers, endless lists.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/JsonStringBuilder.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/runtime/TagScope.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::WaitUntil;

// A request as the peer received it. The tag is the one current while the message was handled; 0
// stands for none.
struct Message {
    std::string topic;
    std::string payload;
    MqttTag tag = 0;
};

// One answer message; log lines go out at quality 0 as every program's log sink sends them.
struct Answer {
    std::string topic;
    std::string payload;
};

// Gives {"p":2,"m":"..."} at the default level. The text is not escaped, so it must hold no quotes
// or backslashes.
std::string LogLine(const std::string& text, int level = 2) {
    return R"({"p":)" + std::to_string(level) + R"(,"m":")" + text + R"("})";
}

// Plays the intercom: answers each request topic by its script and keeps every request.
class ScriptedPeer : public MqttHandler {
public:
    using Script = std::function<std::vector<Answer>(const std::string& payload)>;

    // The topics are filled in before the handler is added, so the connection gets the peer with
    // its full set.
    explicit ScriptedPeer(std::shared_ptr<MqttConnection> connection)
        : connection_(std::move(connection)) {
        for (const char* topic :
             {"aliases/add", "aliases/update", "aliases/settings/update",
              "aliases/settings/list/update", "aliases/list/retrieve",
              "aliases/settings/list/retrieve", "device/ukd/check", "device/line/voltage/check",
              "aliases/settings/update/all", "aliases/filter/alias", "aliases/delete",
              "aliases/settings/retrieve"}) {
            topics_.insert(topic);
        }
        connection_->AddHandler(this);
    }
    // Taken off the connection first, which the test fixture also holds and which may outlive this
    // peer.
    ~ScriptedPeer() override { connection_->RemoveHandler(this); }

    // Replaces the script from the next message on. A run already under way keeps its own copy, so
    // returning from here does not mean that the old script has finished.
    void On(const std::string& topic, Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_[topic] = std::move(script);
    }
    int OnMessage(const char* topic, const char* payload, int length) override {
        const std::string text(payload, static_cast<size_t>(length));
        Script script;
        {
            // The request is recorded before any answer goes out, so a client that has its answer
            // can rely on the request being listed. The script is copied and runs after the lock
            // is released, so it may itself use the peer.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({topic, text, MqttCurrentTag()});
            // A topic without a script is recorded and left unanswered, which is how the tests
            // play a silent intercom.
            auto found = scripts_.find(topic);
            if (found != scripts_.end()) {
                script = found->second;
            }
        }
        if (script) {
            // Answers leave in the script's order and from inside the handler, so they carry the
            // request's tag unless the script arranges otherwise.
            for (const Answer& answer : script(text)) {
                connection_->PublishRaw(answer.topic.c_str(), 0, answer.payload.data(),
                                        static_cast<int>(answer.payload.size()),
                                        answer.topic == "device/answers" ? 0 : 1);
            }
        }
        return 0;
    }
    // Returns copies in order of arrival, so a test can index them while further requests come in.
    std::vector<Message> Requests(const std::string& topic) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Message> out;
        for (const Message& m : requests_) {
            if (m.topic == topic) {
                out.push_back(m);
            }
        }
        return out;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }
    // A result told later, as the intercom tells a board's answer, under its request's tag.
    void PublishUnder(MqttTag tag, const std::string& topic, const std::string& payload) {
        // The tag applies while this object lives, so the publish has to stay inside its scope.
        const TagScope scope(tag);
        connection_->Publish(topic.c_str(), payload.c_str(), 0);
    }

private:
    std::shared_ptr<MqttConnection> connection_;
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::vector<Message> requests_;
};

// The notice that the directory changed. It carries no verdict, and one case below sends it alone
// to show that it confirms nothing.
const Answer kChanged = {"aliases/list/changed", R"({"origin":"AddAliases"})"};

// The directory's verdict on a change, after its notice as the intercom sends them.
std::vector<Answer> Verdict(const std::string& verdict, int changed, int overLimit = 0,
                            int nonUnique = 0, int leftOut = 0) {
    // Verdict("full", 2, 5) sends the notice and then
    // {"verdict":"full","changed":2,"overLimit":5,"nonUnique":0,"leftOut":0}.
    return {kChanged,
            {"aliases/change/verdict",
             R"({"verdict":")" + verdict + R"(","changed":)" + std::to_string(changed) +
                 R"(,"overLimit":)" + std::to_string(overLimit) + R"(,"nonUnique":)" +
                 std::to_string(nonUnique) + R"(,"leftOut":)" + std::to_string(leftOut) + "}"}};
}

// A page of a list of `total` numbered items from the request's offset.
std::vector<Answer> Page(const std::string& topic, const std::string& request, int64_t total,
                         bool settings, int64_t claimedTotal = -1) {
    RequestParams params(request);
    // Stays 0 when the request names no offset.
    int32_t offset = 0;
    params.GetInt("offset", offset);
    std::string list;
    // At most 10 items are sent, whatever count was asked for. With a total of 35, offset 30
    // yields items 30 to 34 and offset 40 an empty list.
    for (int64_t i = offset; i < offset + 10 && i < total; ++i) {
        // Two neighbouring items share a key: 6 and 7 both belong to "3". Their codes "K6" and
        // "K7", or their "dl" values 6 and 7, still tell them apart.
        const std::string k = std::to_string(i / 2);
        list += (list.empty() ? "" : ",");
        list += settings
                    ? R"({"k":")" + k + R"(","rt":0,"rv":1,"ai":531,"al":1084,"ab":1577,"dl":)" +
                          std::to_string(i) + R"(,"um":4,"uv":15,"pv":4})"
                    : R"({"k":")" + k + R"(","v":"1","ct":0,"uc":"","akc":"K)" + std::to_string(i) +
                          R"(","os":1,"dtuc":0})";
    }
    return {{topic, R"({"paging":{"offset":)" + std::to_string(offset) +
                        R"(,"count":10},"total":)" +
                        std::to_string(claimedTotal < 0 ? total : claimedTotal) + R"(,"list":[)" +
                        list + "]}"}};
}

class AliasesClientPeerTest : public ::testing::Test {
protected:
    // The broker's port is in the environment before either connection starts, and the peer is
    // registered before its own connection does.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        peer_ = std::make_unique<ScriptedPeer>(peerConnection_);
        peerConnection_->Start("ZorIntercomeV1");
    }
    // The client and the peer go while the connections they are attached to still exist.
    void TearDown() override {
        client_.reset();
        peer_.reset();
    }
    // The client under test with the given waits, subscribed before it is handed out.
    AliasesClient& Client(AliasesClientWaits waits) {
        // The client is built on its connection before that starts. Both sides are then awaited,
        // because a broker drops a message that nobody has subscribed to yet. EXPECT is used since
        // ASSERT cannot leave a function that returns a value.
        client_ = std::make_unique<AliasesClient>(clientConnection_, waits);
        clientConnection_->Start("Quenta");
        EXPECT_TRUE(WaitUntil(
            [&] { return clientConnection_->IsSubscribed() && peerConnection_->IsSubscribed(); }));
        return *client_;
    }
    // Short limits keep the silent cases quick. The default limits have a test of their own at the
    // end.
    static AliasesClientWaits Short() {
        AliasesClientWaits waits;
        waits.changeMs = 400;
        waits.deleteFromApiMs = 400;
        waits.filterMs = 400;
        waits.settingsMs = 400;
        waits.pageMs = 400;
        waits.lineCheckMs = 400;
        return waits;
    }

    // Members are destroyed in reverse order, so the connections go before the port setting, the
    // broker and the scratch folder.
    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<MqttConnection> peerConnection_ = std::make_shared<MqttConnection>();
    std::shared_ptr<MqttConnection> clientConnection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ScriptedPeer> peer_;
    std::unique_ptr<AliasesClient> client_;
};

// Runs one table of scripted answers through an add, a record update and a settings update, then
// checks the codes specific to single keys and unlock codes, and the settings list.
TEST_F(AliasesClientPeerTest, ChangesAreJudgedByTheVerdictUnderTheirTag) {
    AliasesClient& client = Client(Short());
    // The text reads like a failure for lack of room. A "taken" verdict follows it in the case
    // below, and the change must still count as done.
    const std::vector<Answer> limitLine = {
        {"device/answers", LogLine("[W] CallersAliasesList::AddRange. Limit exceeded: 5")}};
    const std::vector<Answer> taken = Verdict("taken", 1);
    std::vector<Answer> lineThenTaken = limitLine;
    lineThenTaken.insert(lineThenTaken.end(), taken.begin(), taken.end());
    const struct {
        // "add" is the code expected from AddAliases and "count" the text from NonUniqueCount
        // after it; "update" is expected from both update calls. A "taken" verdict with 3
        // non-unique records gives 12 for the add, yet kDone for the updates.
        const char* what;
        std::vector<Answer> answers;
        int32_t add;
        const char* count;
        DirectoryOutcome update;
        // Whether the verdict goes out without the change's tag, as another program's would.
        bool untagged;
    } cases[] = {
        {"taken", taken, 0, "0", DirectoryOutcome::kDone, false},
        {"silence", {}, AliasesClient::kUnconfirmed, "0", DirectoryOutcome::kUnconfirmed, false},
        {"the notice alone",
         {kChanged},
         AliasesClient::kUnconfirmed,
         "0",
         DirectoryOutcome::kUnconfirmed,
         false},
        {"non-unique 3", Verdict("taken", 1, 0, 3), 12, "3", DirectoryOutcome::kDone, false},
        {"full", Verdict("full", 2, 5), AliasesClient::kDirectoryFull, "0", DirectoryOutcome::kFull,
         false},
        {"a full directory outweighs records dropped as not unique", Verdict("full", 0, 5, 12),
         AliasesClient::kDirectoryFull, "0", DirectoryOutcome::kFull, false},
        {"not stored", Verdict("not stored", 0), AliasesClient::kNotStored, "0",
         DirectoryOutcome::kNotStored, false},
        {"left out", Verdict("taken", 0, 0, 0, 1), 8, "0", DirectoryOutcome::kFailed, false},
        {"a log line judges nothing", lineThenTaken, 0, "0", DirectoryOutcome::kDone, false},
        {"another change's verdict", taken, AliasesClient::kUnconfirmed, "0",
         DirectoryOutcome::kUnconfirmed, true},
        {"not a verdict",
         {{"aliases/change/verdict", R"({"verdict":"maybe"})"}},
         8,
         "0",
         DirectoryOutcome::kFailed,
         false},
    };
    const std::string set =
        R"({"k":"12","rt":1,"rv":2,"ai":300,"al":400,"ab":500,"dl":600,"um":7,"uv":8,"pv":9})";
    for (const auto& c : cases) {
        for (const char* topic : {"aliases/add", "aliases/update", "aliases/settings/update"}) {
            peer_->On(topic, [this, &c](const std::string&) {
                // In the usual case the answers are returned, and OnMessage publishes them under
                // the request's tag.
                if (!c.untagged) {
                    return c.answers;
                }
                // Tag 0 hides the change's own tag. The script publishes by itself here and
                // returns an empty list, so that OnMessage does not send the answers a second time
                // with the tag.
                const TagScope untagged(0);
                for (const Answer& answer : c.answers) {
                    peerConnection_->Publish(answer.topic.c_str(), answer.payload.c_str(), 0);
                }
                return std::vector<Answer>{};
            });
        }
        EXPECT_EQ(c.add, client.AddAliases("[]", "admin")) << c.what;
        // Read straight after the add it belongs to. The "3" of the non-unique case must be back
        // to "0" in the case that follows it.
        EXPECT_EQ(c.count, client.NonUniqueCount()) << c.what;
        EXPECT_EQ(c.update, client.UpdateAliasRecord("{}", "{}", "admin")) << c.what;
        EXPECT_EQ(c.update, client.UpdateAliasSettings(set)) << c.what;
    }
    // No look-up follows a verdict.
    EXPECT_TRUE(peer_->Requests("aliases/settings/retrieve").empty());
    EXPECT_TRUE(peer_->Requests("aliases/filter/alias").empty());

    // The key and code adds name their own conflict.
    peer_->On("aliases/add", [](const std::string&) { return Verdict("taken", 0, 0, 1); });
    // The same verdict with one non-unique record gives 29 for a key and 30 for a code, where
    // AddAliases gives 12.
    AccessKeyRecord key;
    key.apartment = "12";
    key.rfid = "A1B2C3";
    // Doors 1 and 2 arrive as "os":3 in the payload expected below.
    key.doorAccess = {1, 2};
    EXPECT_EQ(29, client.AddAccessKey(key, "admin"));
    UnlockCodeRecord code;
    code.apartment = "12";
    code.code = "5555";
    // -1 goes out as the unsigned 32-bit value 4294967295 in "dtuc". The key's request has no such
    // member at all.
    code.codeTime = -1;
    EXPECT_EQ(30, client.AddUnlockCode(code, "admin"));
    const std::vector<Message> adds = peer_->Requests("aliases/add");
    // Guards the index size() - 2 below: the key's add is the last but one request and the code's
    // add the last.
    ASSERT_LE(2u, adds.size());
    EXPECT_EQ(
        R"({"username":"admin","interface":2,"settings":[{"k":"12","v":null,"ct":0,"uc":null,)"
        R"("akc":"A1B2C3","os":3}]})",
        adds[adds.size() - 2].payload);
    EXPECT_EQ(R"({"username":"admin","interface":2,"settings":[{"k":"12","v":null,"ct":0,)"
              R"("uc":"5555","akc":null,"os":0,"dtuc":4294967295}]})",
              adds.back().payload);

    // The settings list counts only when a set was changed.
    peer_->On("aliases/settings/list/update", [](const std::string& payload) {
        // Answers an empty list with 0 changed sets and any other with 1, which must come back as
        // 8 and 0.
        return payload == "[]" ? Verdict("taken", 0) : Verdict("taken", 1);
    });
    EXPECT_EQ(0, client.UpdateAliasSettingsList(R"([{"k":"1"}])"));
    EXPECT_EQ(8, client.UpdateAliasSettingsList("[]"));
}

TEST_F(AliasesClientPeerTest, PageWalksRunToTheTotal) {
    // Thousands of pages: a busy machine must not end a walk by a late answer.
    AliasesClientWaits waits = Short();
    waits.pageMs = 3000;
    AliasesClient& client = Client(waits);
    // The scripts hold this by reference, so setting it to 35 further down changes their answers
    // without a new script. It is changed between walks, when no request is outstanding.
    int64_t total = 2000;
    peer_->On("aliases/list/retrieve", [&total](const std::string& request) {
        return Page("aliases/list", request, total, false);
    });
    peer_->On("aliases/settings/list/retrieve", [&total](const std::string& request) {
        return Page("aliases/settings/list", request, total, true);
    });

    // 2000 items at 10 a page take 200 requests, the last at offset 1990; none is made beyond the
    // total.
    EXPECT_EQ(2000u, client.LoadAllAccessKeys().size());
    EXPECT_EQ(200u, peer_->Requests("aliases/list/retrieve").size());
    EXPECT_EQ(R"({"offset":1990,"count":)" + std::to_string(AliasesClient::kPageSize) + "}",
              peer_->Requests("aliases/list/retrieve").back().payload);
    // Two items an apartment, merged in the order the keys came.
    const std::vector<ApiAlias>& aliases = client.LoadAllAliases();
    ASSERT_EQ(1000u, aliases.size());
    EXPECT_EQ("0", aliases[0].key);
    EXPECT_EQ((std::vector<std::string>{"K0", "K1"}), aliases[0].rfids);
    EXPECT_EQ("999", aliases[999].key);
    // The settings map keeps the first set of a key.
    const std::map<std::string, ApiAliasSettings>& sets = client.LoadAllAliasSettings();
    ASSERT_EQ(1000u, sets.size());
    // Items 6 and 7 both carry the key "3", with "dl" 6 and 7, so a 6 shows that the first one was
    // kept. The value is held in volts and is converted back for the comparison.
    EXPECT_EQ(6u, VoltsToRawUnits(sets.at("3").dl));

    // 35 items: four pages, then the total is reached.
    total = 35;
    // Without this the requests of the earlier walks would be counted as well.
    peer_->ClearRequests();
    EXPECT_EQ(35u, client.LoadAllUnlockCodes().size());
    const std::vector<Message> pages = peer_->Requests("aliases/list/retrieve");
    // The offsets are 0, 10, 20 and 30, and the last page brings 5 items.
    ASSERT_EQ(4u, pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        // The intercom may answer fewer than asked: the next page starts after what came.
        EXPECT_EQ(R"({"offset":)" + std::to_string(i * 10) + R"(,"count":)" +
                      std::to_string(AliasesClient::kPageSize) + "}",
                  pages[i].payload);
    }

    // A callback that says stop ends the walk after its page.
    peer_->ClearRequests();
    int seen = 0;
    // The callback runs once per item and says stop from the 15th on. The rest of that second page
    // is still delivered, hence 20 items, but pages three and four are not requested.
    client.ForEachAliasPage([&seen](const RequestParams&) { return ++seen < 15; });
    EXPECT_EQ(20, seen);
    EXPECT_EQ(2u, peer_->Requests("aliases/list/retrieve").size());

    // An empty page ends a walk whose total is never reached.
    peer_->On("aliases/list/retrieve", [](const std::string& request) {
        return Page("aliases/list", request, 20, false, 90);
    });
    peer_->ClearRequests();
    // The answers claim 90 items but hold 20: offsets 0 and 10 bring ten each, and the empty page
    // at offset 20 is the third and last request.
    EXPECT_EQ(20u, client.LoadAllAccessKeys().size());
    EXPECT_EQ(3u, peer_->Requests("aliases/list/retrieve").size());

    // A list that never ends is cut after 5001 requests.
    peer_->On("aliases/list/retrieve", [](const std::string& request) {
        return Page("aliases/list", request, 1000000, false);
    });
    peer_->ClearRequests();
    // 5001 requests of 10 items give 50010, far below the claimed million, so it is the request
    // limit that ends this walk and not the total.
    EXPECT_EQ(50010u, client.LoadAllAccessKeys().size());
    EXPECT_EQ(5001u, peer_->Requests("aliases/list/retrieve").size());

    // A silent intercom ends the walk at the first page.
    peer_->On("aliases/list/retrieve", [](const std::string&) { return std::vector<Answer>{}; });
    EXPECT_TRUE(client.LoadAllAliases().empty());
}

TEST_F(AliasesClientPeerTest, LineChecksReadTheirOwnSlots) {
    AliasesClient& client = Client(Short());
    // Held by reference in the script, so each assignment below sets the next type 0 answer.
    int status = 4;
    peer_->On("device/ukd/check", [&status](const std::string& request) {
        RequestParams params(request);
        int32_t type = 0;
        params.GetInt("type", type);
        // The type 1 answer carries a text, while the type 0 answer has an empty message and is
        // told apart by its status number.
        if (type == 1) {
            return std::vector<Answer>{
                {"device/ukd/status", R"({"status":1,"message":"apartment: 77, status: ok"})"}};
        }
        return std::vector<Answer>{
            {"device/ukd/status", R"({"status":)" + std::to_string(status) + R"(,"message":""})"}};
    });
    // For type 0 the status number becomes a word: 4 is "not_found" and 5 "line_out_of_range",
    // while 7 and -1 give an empty text.
    EXPECT_EQ("not_found", client.GetHandsetStatus("77", 0));
    EXPECT_EQ(R"({"number":"77","type":0})", peer_->Requests("device/ukd/check").back().payload);
    status = 5;
    EXPECT_EQ("line_out_of_range", client.GetHandsetStatus("77", 0));
    status = 7;
    EXPECT_EQ("", client.GetHandsetStatus("77", 0));
    status = -1;
    EXPECT_EQ("", client.GetHandsetStatus("77", 0));
    // The two calls do not take each other's answers: a type 1 text is no handset status, and a
    // type 0 answer gives RequestLineCheck nothing.
    EXPECT_EQ("", client.GetHandsetStatus("77", 1));
    EXPECT_EQ("apartment: 77, status: ok", client.RequestLineCheck("77", 1));
    EXPECT_EQ("", client.RequestLineCheck("77", 0));

    std::string voltageAnswer = R"({"message":"2.5"})";
    peer_->On("device/line/voltage/check", [&voltageAnswer](const std::string& request) {
        // An empty number is the request that stops a measurement. It gets no answer, so it cannot
        // fill the slot that the next check reads.
        if (request.find(R"("message":"")") != std::string::npos) {
            return std::vector<Answer>{};
        }
        return std::vector<Answer>{{"device/line/voltage/status", voltageAnswer}};
    });
    EXPECT_EQ("2.5", client.CheckLineVoltage("57"));
    std::vector<Message> checks = peer_->Requests("device/line/voltage/check");
    // The stop request may reach the peer after CheckLineVoltage has returned, so it is waited
    // for. The list is read again on each try, and the indexing below uses the one that passed.
    ASSERT_TRUE(WaitUntil([&] {
        checks = peer_->Requests("device/line/voltage/check");
        return checks.size() >= 2;
    }));
    EXPECT_EQ(R"({"message":"57","lineNumber":""})", checks[0].payload);
    EXPECT_EQ(R"({"message":"","lineNumber":""})", checks[1].payload);

    // A measurement text goes to the check's slot, so the voltage request times out, and still
    // stops the measurement.
    voltageAnswer = R"({"message":"apartment: 5, line: 1, voltage: 3.1, status: ok, )"
                    R"(settings: lifted: 3.00"})";
    EXPECT_EQ("", client.CheckLineVoltage("5"));
    // Each check sends a start and a stop, so the second one brings the count to four.
    EXPECT_TRUE(
        WaitUntil([&] { return peer_->Requests("device/line/voltage/check").size() >= 4; }));
    EXPECT_EQ(R"({"message":"","lineNumber":""})",
              peer_->Requests("device/line/voltage/check").back().payload);
    // An answer without a "message" gives an empty result too.
    voltageAnswer = R"({"status":3})";
    EXPECT_EQ("", client.CheckLineVoltage("5"));

    // A measurement told later under the check's tag waits in its slot for a wait that does not
    // empty it; another program's message on the topic is no answer to the check.
    ASSERT_TRUE(broker_.Publish("device/line/voltage/status", R"({"message":"9.9"})"));
    MqttTag checkTag = 0;
    // Keeps the last tag that is not 0, which is that of the most recent tagged request.
    for (const Message& check : peer_->Requests("device/line/voltage/check")) {
        checkTag = check.tag != 0 ? check.tag : checkTag;
    }
    peer_->PublishUnder(checkTag, "device/line/voltage/status", R"({"message":"1.5"})");
    // The untagged 9.9 was published first and still must not be returned. Unlike
    // CheckLineVoltage, this call gives the whole payload and not just the message.
    EXPECT_EQ(R"({"message":"1.5"})", client.WaitLineVoltage(2000));

    // Garbage on the status topics fills no slot.
    for (const char* bad : {"", "not json", "[1]", "null", R"({"message":5})"}) {
        ASSERT_TRUE(broker_.Publish("device/ukd/status", bad));
        ASSERT_TRUE(broker_.Publish("device/line/voltage/status", bad));
    }
    // The empty result also shows that the 1.5 left its slot when the earlier wait returned it.
    EXPECT_EQ("", client.WaitLineVoltage(300));
}

// Each button block looks up its alias's line settings and adds them only when a complete set
// comes back for that alias.
TEST_F(AliasesClientPeerTest, CallButtonBlocksCarryTheStoredLineSettings) {
    AliasesClient& client = Client(Short());
    peer_->On("aliases/settings/retrieve", [](const std::string& request) {
        std::string key;
        RequestParams(request).GetString("k", key);
        if (key == "SOS") {
            // A complete set under the key that was asked for: the one answer here whose values
            // reach a block.
            return std::vector<Answer>{{"aliases/settings",
                                        R"({"k":"SOS","rt":1,"rv":5,"ai":531,"al":1084,"ab":1577,)"
                                        R"("dl":286,"um":4,"uv":15,"pv":9})"}};
        }
        if (key == "CONCIERGE") {  // a set without "pv" is no set
            return std::vector<Answer>{{"aliases/settings",
                                        R"({"k":"CONCIERGE","rt":1,"rv":5,"ai":531,"al":1084,)"
                                        R"("ab":1577,"dl":286,"um":4,"uv":15})"}};
        }
        // The intercom's defaults for an alias without a set.
        return std::vector<Answer>{{"aliases/settings",
                                    R"({"k":"","rt":0,"rv":6,"ai":531,"al":1084,"ab":1577,)"
                                    R"("dl":1084,"um":4,"uv":15,"pv":4})"}};
    });
    ApiCommonSettings common;
    common.sosButtonEnable = true;
    common.sosNumber = "SOS";
    common.conciergeButtonEnable = true;
    common.conciergeNumber = "CONCIERGE";
    // -1 means that no input is assigned, and the block then shows "enabled":false and
    // "input_index":0.
    common.discreteInputForOutsideButton = -1;
    common.outsideButtonNumber = "";

    JsonStringBuilder sos;
    // The look-up uses the number from the common settings, "SOS", while "101" and "15" are copied
    // into the block. Raw line values come out in volts: 531 as 1.871 and 286 as 1.01.
    client.SosButtonToRestJson(sos, "101", "15", "sip_0_analog", common);
    EXPECT_EQ(R"({"enabled":true,"dial_number":"101","analog_dial_number":"15",)"
              R"("call_type":"sip_0_analog","ring_type":1,"ring_volume":5,)"
              R"("analog_line_voltage_idle":1.871,"analog_line_voltage_lifted":3.82,)"
              R"("analog_line_voltage_button_pressed":5.556,"digi_line_voltage_lifted":1.01,)"
              R"("analog_mic_sensitivity":4,"analog_volume":15,"proxy_handset_speaker_volume":9})",
              sos.Finish());
    EXPECT_EQ(R"({"k":"SOS","v":"","ct":1,"uc":null,"akc":null,"os":0,"dtuc":0})",
              peer_->Requests("aliases/settings/retrieve").back().payload);

    JsonStringBuilder concierge;
    client.ConciergeButtonToRestJson(concierge, "102", "", "sip", common);
    // The answer without "pv" is dropped whole, so none of its other values show up either.
    EXPECT_EQ(R"({"enabled":true,"dial_number":"102","analog_dial_number":"","call_type":"sip"})",
              concierge.Finish());

    // A disabled button is asked for all the same and gets the defaults, whose key is empty.
    JsonStringBuilder external;
    client.ExternalButtonToRestJson(external, "", "", "", common);
    EXPECT_EQ(R"({"enabled":false,"input_index":0,"dial_number":"","analog_dial_number":"",)"
              R"("call_type":""})",
              external.Finish());
    EXPECT_EQ(R"({"k":"","v":"","ct":1,"uc":null,"akc":null,"os":0,"dtuc":0})",
              peer_->Requests("aliases/settings/retrieve").back().payload);
    // The stored index counts from 0 and the block's from 1, so 2 is shown as 3.
    common.discreteInputForOutsideButton = 2;
    common.outsideButtonNumber = "EXTERNAL";
    JsonStringBuilder onInput;
    // "EXTERNAL" has no set of its own, so the defaults come back under an empty key and add
    // nothing to the block.
    client.ExternalButtonToRestJson(onInput, "103", "", "sip", common);
    EXPECT_EQ(R"({"enabled":true,"input_index":3,"dial_number":"103","analog_dial_number":"",)"
              R"("call_type":"sip"})",
              onInput.Finish());
}

// No topic has a script here, so each request runs into its default limit. Together the waits take
// at least 55 seconds.
TEST_F(AliasesClientPeerTest, RealWaitsOfSilentRequests) {
    AliasesClient& client = Client(AliasesClientWaits());
    // Tests below check a lower bound alone, so a slow machine cannot fail them, while a limit
    // that was cut short would.
    const auto timed = [](const std::function<void()>& call) {
        const auto start = Clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    };
    EXPECT_GE(
        timed([&] { EXPECT_EQ(AliasesClient::kUnconfirmed, client.AddAliases("[]", "admin")); }),
        10000ms);
    EXPECT_GE(timed([&] { EXPECT_EQ("", client.GetHandsetStatus("77", 1)); }), 5000ms);
    EXPECT_GE(timed([&] { EXPECT_EQ("", client.CheckLineVoltage("57")); }), 5000ms);
    // A check that timed out must still stop the measurement. The stop may arrive late, and the
    // test for an empty list protects back().
    EXPECT_TRUE(WaitUntil([&] {
        return !peer_->Requests("device/line/voltage/check").empty() &&
               peer_->Requests("device/line/voltage/check").back().payload ==
                   R"({"message":"","lineNumber":""})";
    }));
    EXPECT_GE(timed([&] { EXPECT_TRUE(client.FilterAliases("12", AliasFilter::Alias).empty()); }),
              5000ms);
    EXPECT_GE(timed([&] { EXPECT_TRUE(client.LoadAllAliases().empty()); }), 5000ms);
    int32_t removed = 0;
    // A deletion has the longest limit here, twice that of an add. Silence leaves its outcome
    // unconfirmed rather than failed.
    EXPECT_GE(timed([&] {
                  EXPECT_EQ(DirectoryOutcome::kUnconfirmed,
                            client.DeleteApartments({"1"}, "admin", removed));
              }),
              20000ms);
    // A button block without an answer ends after the alias's texts.
    ApiCommonSettings common;
    common.sosButtonEnable = true;
    common.sosNumber = "SOS";
    JsonStringBuilder sos;
    // The block waits for the line settings and is then completed without them, so the caller
    // still gets valid JSON.
    EXPECT_GE(timed([&] { client.SosButtonToRestJson(sos, "101", "", "sip", common); }), 5000ms);
    EXPECT_EQ(R"({"enabled":true,"dial_number":"101","analog_dial_number":"","call_type":"sip"})",
              sos.Finish());
}

}  // namespace

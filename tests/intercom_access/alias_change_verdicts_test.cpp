// The directory answers each change under the change's tag with its verdict: taken (with what it
// changed and what it left out), not stored, or full; the notices and lines stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/runtime/TagScope.h"
#include "tests/intercom_access/CallersAliasesServiceFixture.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace aliases_test;

// Judge looks verdicts up by this pair: the tag tells which change a payload answers, so a verdict
// for another change cannot be taken for the awaited one.
struct Tagged {
    std::string payload;
    MqttTag tag = 0;
};

// Keeps each verdict with the tag it came under.
class VerdictRecorder : public MqttHandler {
public:
    explicit VerdictRecorder(MqttConnection& connection) : connection_(connection) {
        // The topic goes into the set before the handler is registered, so the connection never
        // holds this handler without it.
        topics_.insert("aliases/change/verdict");
        connection_.AddHandler(this);
    }
    // The connection was given a plain pointer to this object, so the recorder has to be destroyed
    // while the connection still lives.
    ~VerdictRecorder() override { connection_.RemoveHandler(this); }
    int OnMessage(const char*, const char* payload, int length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The tag is read inside the callback, while the message is being delivered; Judge reads
        // the list later and could not get it then. The text is cut by length and needs no closing
        // zero.
        seen_.push_back({std::string(payload, static_cast<size_t>(length)), MqttCurrentTag()});
        return 1;
    }
    // Hands out a copy made under the lock, so a caller can walk it while further verdicts are
    // being added.
    std::vector<Tagged> Seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    MqttConnection& connection_;
    mutable std::mutex mutex_;
    std::vector<Tagged> seen_;
};

// Builds the exact text, with the fields in a fixed order, because the tests compare whole
// strings. Verdict("full", 1, 2, 1, 0) gives
// {"verdict":"full","changed":1,"overLimit":2,"nonUnique":1,"leftOut":0}.
std::string Verdict(const char* verdict, int changed, int overLimit, int nonUnique, int leftOut) {
    return std::string(R"({"verdict":")") + verdict + R"(","changed":)" + std::to_string(changed) +
           R"(,"overLimit":)" + std::to_string(overLimit) + R"(,"nonUnique":)" +
           std::to_string(nonUnique) + R"(,"leftOut":)" + std::to_string(leftOut) + "}";
}

// The settings go in unquoted, so they must already be JSON: a list for additions and deletions,
// an object with old and new for updates.
std::string Envelope(const std::string& settings) {
    return R"({"username":"admin","interface":2,"settings":)" + settings + "}";
}

class AliasChangeVerdictsTest : public CallersAliasesServiceTest {
protected:
    // The recorder is registered before the connection starts, and the wait makes sure that no
    // verdict is sent before there is a subscription to receive it. A failed assertion here leaves
    // just this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
    void Listen() {
        recorder_ = std::make_unique<VerdictRecorder>(listener_);
        listener_.Start("Quenta");
        ASSERT_TRUE(test_support::WaitUntil([&] { return listener_.IsSubscribed(); }));
    }
    void TearDown() override {
        recorder_.reset();
        CallersAliasesServiceTest::TearDown();
    }
    // Sends the change under a tag of its own; the verdict that came under it ("" for none in a
    // minute), and the number of verdicts seen.
    std::string Judge(const char* topic, const std::string& payload, MqttTag tag) {
        {
            // The inner block ends the tag's scope once the change is handed over, so the tag is
            // not in force during the wait.
            const TagScope scope(tag);
            Send(topic, payload);
        }
        std::string verdict;
        // The result of the wait is not needed: after a timeout the verdict is still empty, and
        // the caller's comparison fails on it.
        test_support::WaitUntil(
            [&] {
                for (const Tagged& seen : recorder_->Seen()) {
                    if (seen.tag == tag) {
                        verdict = seen.payload;
                    }
                }
                return !verdict.empty();
            },
            60000);
        return verdict;
    }

    // Declared before the recorder and so destroyed after it, as the recorder's destructor still
    // calls this connection.
    MqttConnection listener_;
    std::unique_ptr<VerdictRecorder> recorder_;
};

TEST_F(AliasChangeVerdictsTest, EachChangeIsAnsweredUnderItsTag) {
    Create();
    Connect();
    ASSERT_NO_FATAL_FAILURE(Listen());
    // Apartment 12 gets two records, a line and a key; the third record has a code and no
    // apartment. That is why the deletion by apartment further down reports 2 once the code has
    // been deleted.
    const std::string line12 = AliasJson("12", "1012", 1, "", "");
    const std::string key12 = AliasJson("12", "", 0, "", "A1B2C3");
    const std::string code = AliasJson("", "", 0, "5555", "");
    const std::string set12 =
        R"({"k":"12","rt":0,"rv":3,"ai":286,"al":1200,"ab":1577,"dl":1084,"um":4,"uv":15,"pv":4})";
    // Apartment 77 is in none of the added records, so these settings find nothing to change and
    // count as left out.
    const std::string set77 =
        R"({"k":"77","rt":0,"rv":3,"ai":286,"al":1200,"ab":1577,"dl":1084,"um":4,"uv":15,"pv":4})";
    // The rows run in order on one directory, so moving one changes the verdicts of others. The
    // second update names the key that the first has already replaced and is left out. Settings
    // sent again with equal values still count as changed. After the deletion by apartment nothing
    // is held, so a clear with total 5 does not match and brings no notice, while the last clear
    // reports 0 and does.
    const struct {
        const char* what;
        const char* topic;
        std::string payload;
        std::string verdict;
        // The notice's origin that still goes out, "" for none.
        const char* origin;
    } cases[] = {
        {"add", "aliases/add", Envelope("[" + line12 + "," + key12 + "," + code + "]"),
         Verdict("taken", 3, 0, 0, 0), "AddAliases"},
        {"add of what is held", "aliases/add", Envelope("[" + key12 + "]"),
         Verdict("taken", 0, 0, 1, 0), "AddAliases"},
        {"add of a record not valid", "aliases/add",
         Envelope(R"([{"k":"","v":"","ct":0,"uc":"","akc":"","os":1,"dtuc":0}])"),
         Verdict("taken", 0, 0, 0, 1), "AddAliases"},
        {"update", "aliases/update",
         Envelope(R"({"old":)" + key12 + R"(,"new":)" + AliasJson("12", "", 0, "", "A1B2C4") + "}"),
         Verdict("taken", 1, 0, 0, 0), "UpdateAlias"},
        {"update of a record not held", "aliases/update",
         Envelope(R"({"old":)" + key12 + R"(,"new":)" + AliasJson("12", "", 0, "", "A1B2C5") + "}"),
         Verdict("taken", 0, 0, 0, 1), "UpdateAlias"},
        {"line settings", "aliases/settings/update", R"({"aliasSettings":)" + set12 + "}",
         Verdict("taken", 1, 0, 0, 0), "UpdateAliasSettings"},
        {"line settings of no apartment", "aliases/settings/update",
         R"({"aliasSettings":)" + set77 + "}", Verdict("taken", 0, 0, 0, 1), "UpdateAliasSettings"},
        {"line settings list", "aliases/settings/list/update", "[" + set12 + "," + set77 + "]",
         Verdict("taken", 1, 0, 0, 1), "UpdateAliasListSettings"},
        {"line settings of every apartment", "aliases/settings/update/all",
         R"({"ringTypeEnable":true})", Verdict("taken", 1, 0, 0, 0), "UpdateAllAliasesSettings"},
        {"delete", "aliases/delete", Envelope("[" + code + "]"), Verdict("taken", 1, 0, 0, 0),
         "DeleteAliases"},
        {"delete of what is gone", "aliases/delete", Envelope("[" + code + "]"),
         Verdict("taken", 0, 0, 0, 0), "DeleteAliases"},
        {"delete by apartment", "aliases/delete_from_api",
         Envelope(R"([{"k":"12","v":"","ct":0,"uc":"","akc":"","os":0}])"),
         Verdict("taken", 2, 0, 0, 0), "2"},
        {"a change that does not parse", "aliases/add", "{", Verdict("taken", 0, 0, 0, 1),
         "AddAliases"},
        {"clear of another directory", "aliases/delete/all",
         R"({"username":"admin","interface":2,"settings":{"total":5}})",
         Verdict("taken", 0, 0, 0, 0), ""},
        {"clear", "aliases/delete_from_api", Envelope("[]"), Verdict("taken", 0, 0, 0, 0),
         "DeleteAllAliases"},
    };
    // Raised before use, so the rows run under 1001, 1002 and so on, and no two share a tag.
    MqttTag tag = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the change goes out, since its notice may arrive while Judge is still
        // waiting for the verdict.
        const size_t notices = AnswersOn("aliases/list/changed").size();
        EXPECT_EQ(c.verdict, Judge(c.topic, c.payload, ++tag));
        if (c.origin[0] != '\0') {
            ASSERT_TRUE(answers_->WaitFor(notices + 1));
            EXPECT_EQ(std::string(R"({"origin":")") + c.origin + "\"}", LastChange());
        }
    }
    // One verdict a change, each under its own tag.
    EXPECT_EQ(std::size(cases), recorder_->Seen().size());
    // The directory's own lines stay.
    EXPECT_TRUE(log_.Contains("[W] CallersAliasesList::AddRange. Remove non-unique recs: 1"));
}

TEST_F(AliasChangeVerdictsTest, AnAddPastTheLimitIsFullWithWhatWasLeftOut) {
    Create();
    Connect();
    ASSERT_NO_FATAL_FAILURE(Listen());
    // Room for two more: of one already held and three new, the last two have none.
    const auto item = [](const std::string& k) { return AliasJson(k, "1", 0, "", ""); };
    const int filled = CallersAliasesList::kLimit - 2;
    // Fills the directory in batches of at most 5000, the last one shorter. The names L0, L1 and
    // so on are all different, so none is dropped as a duplicate and exactly two places stay free.
    for (int from = 0; from < filled; from += 5000) {
        std::vector<std::string> items;
        for (int i = from; i < std::min(from + 5000, filled); ++i) {
            items.push_back(item("L" + std::to_string(i)));
        }
        ASSERT_EQ(1, Send("aliases/add", ListEnvelope(items)));
    }
    const std::string more =
        Envelope("[" + item("L0") + "," + item("a") + "," + item("b") + "," + item("c") + "]");
    // The held L0 uses up one of the two places before it is dropped as a duplicate: "a" is added,
    // "b" and "c" are over the limit, and the counts 1, 2 and 1 make up the four sent.
    EXPECT_EQ(Verdict("full", 1, 2, 1, 0), Judge("aliases/add", more, 7));
    EXPECT_TRUE(log_.Contains("[W] CallersAliasesList::AddRange. Limit exceeded: 2"));
}

// On a storage folder that can be filled (root only).
class AliasChangeVerdictsFullDiskTest : public AliasChangeVerdictsTest {
protected:
    // Built after the base fixture's members and before SetUp, so the fault is in place on the
    // storage folder before the test creates the service.
    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "2m"};
};

TEST_F(AliasChangeVerdictsFullDiskTest, AChangeNotStoredIsSaidSoUnderItsTag) {
    if (!fault_.Usable()) {
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    Create();
    Connect();
    ASSERT_NO_FATAL_FAILURE(Listen());
    const std::string line12 = AliasJson("12", "1012", 1, "", "");
    // Stored while there is still room, so the update and the deletion below name a record that is
    // held and can fail on storage alone.
    ASSERT_EQ(Verdict("taken", 1, 0, 0, 0), Judge("aliases/add", Envelope("[" + line12 + "]"), 1));
    ASSERT_TRUE(fault_.Break());
    // As none of these is stored, the line stays held from row to row. The empty list in the last
    // row asks for the whole directory to be cleared.
    const struct {
        const char* topic;
        std::string payload;
    } cases[] = {
        {"aliases/add", Envelope("[" + AliasJson("13", "1013", 1, "", "") + "]")},
        {"aliases/update", Envelope(R"({"old":)" + line12 + R"(,"new":)" +
                                    AliasJson("12", "1012", 1, "", "a1b2") + "}")},
        {"aliases/delete", Envelope("[" + line12 + "]")},
        {"aliases/delete_from_api", Envelope("[]")},
    };
    MqttTag tag = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        // Checked without stopping the test, so a wrong verdict does not keep it from reaching
        // Mend below.
        EXPECT_EQ(Verdict("not stored", 0, 0, 0, 0), Judge(c.topic, c.payload, ++tag));
    }
    EXPECT_TRUE(log_.Contains("[E] CallersAliasesService::AddAliases. change not stored"));
    fault_.Mend();
}

}  // namespace

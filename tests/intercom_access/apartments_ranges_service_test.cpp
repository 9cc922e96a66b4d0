// The apartment ranges service against a real broker, with mosquitto_pub/sub in the place of the
// REST program: its topics, additions with their refusals, paged answers, deletions, updates,
// payloads that do not parse, and the running program converting an old file.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "log/Log.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/ApartmentsRangeFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using range_fixture::Bytes;
using range_fixture::Join;
using range_fixture::Numbered;
using range_fixture::Record;
using record_fixture::RecordFile;

// Version that the service writes into its record file, the one the migration line in the log
// shows as vA0221028. A file stored under version 1 is converted to it.
constexpr uint32_t kCurrent = 0xA0221028;
// One subscriber takes both topics, so its message count covers pages as well as change notices;
// the tests filter by topic where the difference matters.
const std::vector<std::string> kAnswerTopics = {"apart_ranges/list", "apart_ranges/list/changed"};

// Gives the text in the field order the service itself uses, as it is compared with paged answers
// and log lines as well as sent. The strings go in without escaping, so a caller that wants a
// newline in the template has to pass the JSON escape for it. The os field is fixed at 1.
std::string RangeJson(const std::string& house, const std::string& adr, int start, int end,
                      const std::string& call, int ct = 0) {
    return "{\"house\":\"" + house + "\",\"adr\":\"" + adr +
           "\",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) +
           ",\"call\":\"" + call + "\",\"os\":1,\"ct\":" + std::to_string(ct) + "}";
}

std::string Changed(const std::string& origin) {
    return "{\"origin\":\"" + origin + "\"}";
}

class ApartmentsRangesServiceTest : public ::testing::Test {
protected:
    // The order matters: the broker must run before its port is known, and the port must be set
    // before the connection starts, as Start is given no address. The subscriber listens before a
    // test can cause an answer, and the last wait keeps the test from beginning before the
    // connection is subscribed.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        service_ = std::make_unique<ApartmentsRangesService>(connection_);
        answers_ = std::make_unique<TestSubscriber>(broker_.Port(), kAnswerTopics);
        ASSERT_TRUE(answers_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    // The service goes first, while the connection it was built with is still alive.
    void TearDown() override { service_.reset(); }

    // Calls the handler directly, so the request does not travel through the broker; the answers
    // do. The result is 1 for a topic the service takes and 0 for another. The length is passed
    // along, so a payload with a zero byte inside arrives whole.
    int Send(const char* topic, const std::string& payload) {
        return service_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    // Copies the matching messages in the order they arrived, so back() is the latest.
    std::vector<TestMessage> AnswersOn(const std::string& topic) {
        std::vector<TestMessage> result;
        for (const TestMessage& m : answers_->Messages()) {
            if (m.topic == topic) {
                result.push_back(m);
            }
        }
        return result;
    }
    // Gives an empty string when no notice has come, which no expected notice equals.
    std::string LastChange() {
        std::vector<TestMessage> changes = AnswersOn("apart_ranges/list/changed");
        return changes.empty() ? "" : changes.back().payload;
    }
    // Sends and waits for the answer, which is the n-th message seen.
    void SendAndWait(const char* topic, const std::string& payload) {
        // Counted before sending, because the answer can arrive before the handler returns. A
        // message on either answer topic ends the wait.
        size_t before = answers_->Messages().size();
        ASSERT_EQ(Send(topic, payload), 1);
        ASSERT_TRUE(answers_->WaitFor(before + 1));
    }
    std::string RecordPath() const {
        return root_.Root().Path() + "/storage0/ApartmentsRangesV1.dat";
    }
    // Replaces the file underneath a service that may already have worked with it. The tests rely
    // on the next operation reading the file again: after a rewrite from 25 to 1200 ranges, the
    // next page reports a total of 1200.
    void WriteFile(const Bytes& file) const {
        std::filesystem::create_directories(root_.Root().Path() + "/storage0");
        range_fixture::WriteAll(RecordPath(), file);
    }
    Bytes StoredFile() const { return range_fixture::ReadAll(RecordPath()); }

    // Members are destroyed from the bottom up, so the folder, the log capture and the broker
    // outlast the connection and the service that use them.
    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<TestSubscriber> answers_;
    std::unique_ptr<ApartmentsRangesService> service_;
};

TEST_F(ApartmentsRangesServiceTest, TakesTheFiveRangeTopics) {
    EXPECT_EQ(service_->GetTopics().size(), 5u);
    for (const char* topic :
         {"apart_ranges/list/retrieve", "apart_ranges/add", "apart_ranges/update",
          "apart_ranges/delete", "apart_ranges/delete/all"}) {
        std::string copy = topic;  // compared by text
        EXPECT_TRUE(service_->HasTopic(copy.c_str())) << topic;
    }
    EXPECT_FALSE(service_->HasTopic("apart_ranges/list/changed"));
    // This is the topic the service answers on, so as a request it is not taken.
    EXPECT_EQ(Send("apart_ranges/list", "{}"), 0);
    // Nothing is read before the first operation.
    EXPECT_TRUE(service_->GetList().items.empty());
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
}

TEST_F(ApartmentsRangesServiceTest, AddStoresTheRecordAndRefusesDuplicates) {
    // The house is sent with spaces around it and the template with an escaped newline after it.
    // The next addition, for house "1", clashes with this record, so the spaces do not make it a
    // different house.
    SendAndWait("apart_ranges/add", "[" + RangeJson(" 1 ", "A", 1, 10, "XXXXYYYY\\n") + "]");
    EXPECT_EQ(LastChange(), Changed("AddApartmentsRanges"));
    const Bytes record = {0x17, 0x01, 0x31, 0x01, 0x41, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00,
                          0x00, 0x08, 0x58, 0x58, 0x58, 0x58, 0x59, 0x59, 0x59, 0x59, 0x01, 0x00};
    const Bytes stored = RecordFile(kCurrent, record);
    EXPECT_EQ(StoredFile(), stored);

    // Touching: refused with its line, file unchanged, the notice all the same.
    SendAndWait("apart_ranges/add", "[" + RangeJson("1", "A", 10, 20, "XXXXYYYY") + "]");
    EXPECT_EQ(LastChange(), Changed("AddApartmentsRanges"));
    EXPECT_TRUE(log_.WaitFor("[E] ApartmentsRangesList::Add. already exists " +
                             RangeJson("1", "A", 10, 20, "XXXXYYYY")));
    EXPECT_EQ(StoredFile(), stored);

    // Two ranges in one message are judged one by one. 5 to 20 is stored beside 1 to 10 although
    // they overlap in part, while 3 to 4, which lies inside 1 to 10, is refused. The refusal does
    // not undo the range stored before it.
    SendAndWait("apart_ranges/add", "[" + RangeJson("1", "A", 5, 20, "XXXXYYYY") + "," +
                                        RangeJson("1", "A", 3, 4, "XXXXYYYY") + "]");
    EXPECT_TRUE(log_.WaitFor("[E] ApartmentsRangesList::Add. already exists " +
                             RangeJson("1", "A", 3, 4, "XXXXYYYY")));
    EXPECT_EQ(StoredFile(),
              RecordFile(kCurrent, Join({record, Record("1", "A", 5, 20, "XXXXYYYY", 1, true)})));
    // Three messages give three notices: the count follows the messages, not the ranges in them or
    // whether they were stored.
    EXPECT_EQ(AnswersOn("apart_ranges/list/changed").size(), 3u);
}

TEST_F(ApartmentsRangesServiceTest, RefusedRangesAreToldByTheirValidationLines) {
    struct Case {
        std::string range;
        const char* validation;  // null: no line of its own
    };
    // Each range breaks one rule, so at most one validation line is expected. House 12345 has five
    // characters where the template has four X; the last range ends at 9 before it starts at 10
    // and is refused without a line of its own.
    const Case cases[] = {
        {RangeJson("12345", "A", 1, 10, "XXXXYYYY"),
         "[E] ApartmentsRange::Validate, 'House' length is longer than template 'XXXX'"},
        {RangeJson("", "A", 1, 10, "XXXXYYYY"), "[E] ApartmentsRange::Validate, 'House' requried"},
        {RangeJson("1", "A", 1, 10, "XXXX"),
         "[E] ApartmentsRange::Validate, 'CallingNumber' must contain YYYY"},
        {RangeJson("1", "A", 1, 10, "XXXXYYYY", 5),
         "[E] ApartmentsRange::Validate, 'CallsTypes' error"},
        {RangeJson("1", "A", 10, 9, "XXXXYYYY"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        // Drops the lines of the case before, since the comparison below takes in all error lines
        // captured.
        log_.Clear();
        SendAndWait("apart_ranges/add", "[" + c.range + "]");
        EXPECT_EQ(LastChange(), Changed("AddApartmentsRanges"));
        std::vector<std::string> lines;
        for (const std::string& line : log_.Lines()) {
            // True just for lines that begin with the error mark; information and warning lines
            // are left out of the comparison.
            if (line.rfind("[E] ", 0) == 0) {
                lines.push_back(line);
            }
        }
        std::vector<std::string> expected;
        if (c.validation != nullptr) {
            expected.push_back(c.validation);
        }
        // The reason comes first, then the list's refusal with the range as it was sent. The
        // vectors are compared whole, so an extra line or another order fails too.
        expected.push_back("[E] ApartmentsRangesList::Add. not valid " + c.range);
        EXPECT_EQ(lines, expected);
    }
    // Refused changes store nothing.
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
}

TEST_F(ApartmentsRangesServiceTest, PagedAnswerIsOneMessageWithTheWindow) {
    // Range n has house n and apartments n * 10 + 1 to n * 10 + 10, so a window can be checked by
    // its numbers: offset 5 and count 2 give 51 to 60 and 61 to 70.
    WriteFile(RecordFile(kCurrent, Numbered(25)));
    SendAndWait("apart_ranges/list/retrieve", "{\"offset\":0,\"count\":10}");
    SendAndWait("apart_ranges/list/retrieve", "{\"offset\":5,\"count\":2}");
    std::vector<TestMessage> lists = AnswersOn("apart_ranges/list");
    ASSERT_EQ(lists.size(), 2u);
    rapidjson::Document first;
    ASSERT_FALSE(first.Parse(lists[0].payload.c_str()).HasParseError()) << lists[0].payload;
    EXPECT_EQ(first["paging"]["offset"].GetInt(), 0);
    EXPECT_EQ(first["paging"]["count"].GetInt(), 10);
    // The total counts the stored ranges, not the ten in this window.
    EXPECT_EQ(first["total"].GetInt(), 25);
    ASSERT_EQ(first["list"].Size(), 10u);
    // Compared as text, which fixes the order of the fields as well as their values.
    EXPECT_EQ(lists[1].payload, "{\"paging\":{\"offset\":5,\"count\":2},\"total\":25,\"list\":[" +
                                    RangeJson("5", "A", 51, 60, "XXXXYYYY") + "," +
                                    RangeJson("6", "A", 61, 70, "XXXXYYYY") + "]}");

    // More ranges than a page of 1000 can hold: the total still tells all 1200, and the page comes
    // as a single message, the third on this topic.
    WriteFile(RecordFile(kCurrent, Numbered(1200)));
    SendAndWait("apart_ranges/list/retrieve", "{\"offset\":0,\"count\":1000}");
    lists = AnswersOn("apart_ranges/list");
    ASSERT_EQ(lists.size(), 3u);
    rapidjson::Document full;
    ASSERT_FALSE(full.Parse(lists[2].payload.c_str()).HasParseError());
    EXPECT_EQ(full["total"].GetInt(), 1200);
    EXPECT_EQ(full["list"].Size(), 1000u);

    // A retrieval that does not parse is answered with the addition's notice.
    SendAndWait("apart_ranges/list/retrieve", "offset=0");
    EXPECT_EQ(LastChange(), Changed("AddApartmentsRanges"));
    // Still three: the request that could not be read brought a notice and no page.
    EXPECT_EQ(AnswersOn("apart_ranges/list").size(), 3u);
}

TEST_F(ApartmentsRangesServiceTest, DeleteAllNeedsTheTotalAndUpdatesKeepRangesApart) {
    WriteFile(RecordFile(kCurrent, Numbered(25)));
    const Bytes before = StoredFile();
    // Sent without waiting for an answer, as a refused clear gives none; the log line shows that
    // it was handled. The total 24 does not match the 25 ranges stored.
    ASSERT_EQ(Send("apart_ranges/delete/all", "{\"total\":24}"), 1);
    EXPECT_TRUE(log_.WaitFor("[E] Unable to delete all records"));
    EXPECT_EQ(StoredFile(), before);

    // Onto a range that touches another of the same house and address: nothing changes.
    Bytes both = Join({Record("3", "A", 31, 40, "XXXXYYYY", 1, true),
                       Record("3", "A", 40, 45, "XXXXYYYY", 1, true)});
    WriteFile(RecordFile(kCurrent, both));
    // The new range starts at 45, where the other one ends, so the update is refused and the old
    // range keeps its place and values.
    std::string onto = "{\"old\":" + RangeJson("3", "A", 31, 40, "XXXXYYYY") +
                       ",\"new\":" + RangeJson("3", "A", 45, 50, "9YYYY") + "}";
    SendAndWait("apart_ranges/update", onto);
    // The refused delete-all sent nothing: this is the first notice.
    ASSERT_EQ(AnswersOn("apart_ranges/list/changed").size(), 1u);
    EXPECT_EQ(LastChange(), Changed("UpdateApartmentsRange"));
    EXPECT_EQ(StoredFile(), RecordFile(kCurrent, both));

    // Starting at 50 leaves the neighbour's 45 free, so this one is stored. The new range takes
    // the place of the old one in the file instead of going to the end, and the space before the
    // house is dropped.
    std::string move = "{\"old\":" + RangeJson("3", "A", 31, 40, "XXXXYYYY") +
                       ",\"new\":" + RangeJson(" 3", "A", 50, 60, "9YYYY", 64) + "}";
    SendAndWait("apart_ranges/update", move);
    EXPECT_EQ(StoredFile(),
              RecordFile(kCurrent, Join({Record("3", "A", 50, 60, "9YYYY", 1, true, 64),
                                         Record("3", "A", 40, 45, "XXXXYYYY", 1, true)})));

    // A range without a template deletes the first of its house and address.
    SendAndWait("apart_ranges/delete", "[" + RangeJson("3", "A", 0, 0, "") + "]");
    EXPECT_EQ(LastChange(), Changed("DeleteApartmentsRanges"));
    EXPECT_EQ(StoredFile(), RecordFile(kCurrent, Record("3", "A", 40, 45, "XXXXYYYY", 1, true)));

    WriteFile(RecordFile(kCurrent, Numbered(25)));
    // The total now matches, so the list is cleared. The file is kept, with its header and no
    // records.
    SendAndWait("apart_ranges/delete/all", "{\"total\":25}");
    EXPECT_EQ(LastChange(), Changed("DeleteAllApartmentsRanges"));
    EXPECT_EQ(StoredFile(), RecordFile(kCurrent, Bytes{}));
}

// Every taken topic with payloads that are not its model: never a crash, nothing stored changes,
// each answers with its notice.
TEST_F(ApartmentsRangesServiceTest, GarbagePayloadsOnEveryTopic) {
    // Three ranges are stored so that a payload wrongly accepted as a deletion, an update or a
    // clear would show in the file.
    WriteFile(RecordFile(kCurrent, Numbered(3)));
    const Bytes before = StoredFile();
    struct TopicCase {
        const char* topic;
        const char* origin;
    };
    // The origin follows the topic, with one exception: an unreadable retrieval is answered under
    // the addition's origin.
    const TopicCase topics[] = {
        {"apart_ranges/list/retrieve", "AddApartmentsRanges"},
        {"apart_ranges/add", "AddApartmentsRanges"},
        {"apart_ranges/delete", "DeleteApartmentsRanges"},
        {"apart_ranges/delete/all", "DeleteAllApartmentsRanges"},
        {"apart_ranges/update", "UpdateApartmentsRange"},
    };
    // Some are not JSON, others are JSON of the wrong shape or type. The total "3" equals the
    // number of stored ranges but is a string, so it must not clear them. The last payload has a
    // zero byte inside; its length of 15 is given because the text would otherwise end at that
    // byte.
    const std::string payloads[] = {"",
                                    "not json",
                                    "null",
                                    "[1,2]",
                                    "{",
                                    "42",
                                    "\"text\"",
                                    "{\"offset\":\"a\",\"count\":[]}",
                                    "{\"total\":\"3\"}",
                                    "{\"old\":{},\"new\":[]}",
                                    "[{\"house\":1,\"adr\":\"A\"}]",
                                    "[{\"house\":\"1\",\"adr\":\"A\",\"start\":-1,\"end\":2,"
                                    "\"call\":\"YYYY\",\"os\":1,\"ct\":0}]",
                                    std::string("[{\"house\":\"\0\"}]", 15)};
    for (const TopicCase& c : topics) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(c.topic) + " <- " + payload);
            // One answer is awaited before the next payload goes out, so the last message seen
            // belongs to this payload.
            size_t seen = answers_->Messages().size();
            ASSERT_EQ(Send(c.topic, payload), 1);
            ASSERT_TRUE(answers_->WaitFor(seen + 1));
            EXPECT_EQ(answers_->Messages().back().payload, Changed(c.origin));
        }
    }
    EXPECT_EQ(StoredFile(), before);
    EXPECT_TRUE(AnswersOn("apart_ranges/list").empty());
}

// The running program carries the service: an old file is converted by the first operation, and
// refusals reach the system log topic.
TEST(ApartmentsRangesProgramTest, ProgramConvertsAnOldFileAndTellsRefusals) {
    DeviceRoot root;
    {
        // Both records are written in the old form under version 1, so the first operation has
        // something to convert. The page below shows them with ct 0.
        Bytes file = RecordFile(1, Join({Record("1", "A", 1, 10, "XXXXYYYY", 1, false),
                                         Record("2", "B", 5, 9, "8YYYY", 4, false)}));
        std::filesystem::create_directories(root.Root().Path() + "/storage0");
        range_fixture::WriteAll(root.Root().Path() + "/storage0/ApartmentsRangesV1.dat", file);
    }
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    // Both subscribers listen before the program starts, so nothing it publishes on these topics
    // is missed.
    TestSubscriber syslog(broker.Port(), {"events/syslog"});
    ASSERT_TRUE(syslog.Start());
    TestSubscriber answers(broker.Port(), kAnswerTopics);
    ASSERT_TRUE(answers.Start());
    IntercomProgram program{root, broker};
    program.Start();
    ASSERT_TRUE(program.WaitLog("[I] OnConnect")) << program.Log();
    // The program subscribes right after connecting: repeat the harmless read until it answers.
    bool answered = false;
    // A read published before the program has subscribed is lost, hence up to 120 tries, ending
    // with the first answer. Reading changes no range, so repeats do no harm, though they may
    // leave several equal answers behind.
    for (int i = 0; i < 120 && !answered; ++i) {
        ASSERT_TRUE(broker.Publish("apart_ranges/list/retrieve", "{\"offset\":0,\"count\":10}"));
        answered = answers.WaitFor(1, 500);
    }
    ASSERT_TRUE(answered) << program.Log();
    EXPECT_TRUE(program.WaitLog("[I] ApartmentsRangesList. Migrate from v00000001 to vA0221028"));
    // The first message is enough: the reads are all alike, and no change has been sent yet.
    EXPECT_EQ(answers.Messages()[0].payload,
              "{\"paging\":{\"offset\":0,\"count\":10},\"total\":2,\"list\":[" +
                  RangeJson("1", "A", 1, 10, "XXXXYYYY") + "," +
                  "{\"house\":\"2\",\"adr\":\"B\",\"start\":5,\"end\":9,\"call\":\"8YYYY\","
                  "\"os\":4,\"ct\":0}]}");

    // Late answers to the repeated reads may still come in: look for the change notice itself.
    ASSERT_TRUE(
        broker.Publish("apart_ranges/add", "[" + RangeJson("1", "A", 10, 20, "XXXXYYYY") + "," +
                                               RangeJson("12345", "A", 1, 10, "XXXXYYYY") + "]"));
    auto changes = [&answers] {
        std::vector<std::string> found;
        for (const TestMessage& m : answers.Messages()) {
            if (m.topic == "apart_ranges/list/changed") {
                found.push_back(m.payload);
            }
        }
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return !changes().empty(); }, 60000)) << program.Log();
    EXPECT_EQ(changes(), std::vector<std::string>{Changed("AddApartmentsRanges")});
    // Looks for a syslog message with exactly this text. The line is put into JSON unchanged, so
    // quotes in it must be escaped by the caller.
    auto told = [&syslog](const std::string& line) {
        std::string payload = "{\"p\":1,\"m\":\"" + line + "\"}";
        for (const TestMessage& m : syslog.Messages()) {
            if (m.payload == payload) {
                return true;
            }
        }
        return false;
    };
    const std::string exists =
        "[E] ApartmentsRangesList::Add. already exists " + RangeJson("1", "A", 10, 20, "XXXXYYYY");
    std::string escaped;
    // Quotes are the one thing to escape here, as the line holds no backslash: {"house" becomes
    // {\"house\" in the message.
    for (char ch : exists) {
        if (ch == '"') {
            escaped += '\\';
        }
        escaped += ch;
    }
    // The log lines travel on a topic of their own and may come after the notice, so they are
    // waited for separately.
    EXPECT_TRUE(WaitUntil([&] { return told(escaped); }, 60000)) << program.Log();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return told(
                "[E] ApartmentsRange::Validate, 'House' length is longer than template 'XXXX'");
        },
        60000))
        << program.Log();
}

}  // namespace

namespace {

// The running program with a file of more ranges than it loads: no change may cost the ranges
// after the first 1000, and a refused change leaves the file as it was.
TEST(ApartmentsRangesProgramTest, ChangesKeepTheRangesBeyondTheFirstThousand) {
    // 1200 current records written byte by byte from the layout (range_fixture::Numbered: house
    // "<n>", address "A", apartments n * 10 + 1 .. n * 10 + 10, template XXXXYYYY, os 1, ct 0),
    // in a record file with the storage library's header (record_fixture::RecordFile).
    std::vector<Bytes> records;
    for (int n = 0; n < 1200; ++n) {
        records.push_back(
            Record(std::to_string(n), "A", n * 10 + 1, n * 10 + 10, "XXXXYYYY", 1, true));
    }
    // Ties the records built here to the shared fixture. From now on the vector is the model of
    // the file: it is edited along with each change that should succeed.
    ASSERT_EQ(Join(records), Numbered(1200));
    DeviceRoot root;
    const std::string path = root.Root().Path() + "/storage0/ApartmentsRangesV1.dat";
    std::filesystem::create_directories(root.Root().Path() + "/storage0");
    range_fixture::WriteAll(path, RecordFile(kCurrent, Join(records)));

    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber answers(broker.Port(), kAnswerTopics);
    ASSERT_TRUE(answers.Start());
    IntercomProgram program{root, broker};
    program.Start();
    ASSERT_TRUE(program.WaitLog("[I] OnConnect")) << program.Log();
    bool answered = false;
    // Repeats the read until the program has subscribed, asking for one range to keep the answers
    // small.
    for (int i = 0; i < 120 && !answered; ++i) {
        ASSERT_TRUE(broker.Publish("apart_ranges/list/retrieve", "{\"offset\":0,\"count\":1}"));
        answered = answers.WaitFor(1, 500);
    }
    ASSERT_TRUE(answered) << program.Log();
    // Counts notices alone, since late answers to the repeated reads also reach this subscriber.
    auto changes = [&answers] {
        int found = 0;
        for (const TestMessage& m : answers.Messages()) {
            found += m.topic == "apart_ranges/list/changed" ? 1 : 0;
        }
        return found;
    };
    // Record files compared whole; the sizes tell first how many bytes differ.
    auto sameFile = [&] {
        const Bytes stored = range_fixture::ReadAll(path);
        const Bytes wanted = RecordFile(kCurrent, Join(records));
        EXPECT_EQ(stored.size(), wanted.size());
        return stored == wanted;
    };
    // Waits for one more notice than before, which marks the change as handled. The file is
    // compared right after that, so this depends on the program storing a change before it sends
    // the notice.
    auto send = [&](const char* topic, const std::string& payload) {
        const int before = changes();
        ASSERT_TRUE(broker.Publish(topic, payload));
        ASSERT_TRUE(WaitUntil([&] { return changes() > before; }, 60000)) << program.Log();
    };

    // Refused: the list is full. Nothing is stored.
    send("apart_ranges/add", "[" + RangeJson("5000", "A", 1, 10, "XXXXYYYY") + "]");
    EXPECT_TRUE(program.WaitLog("[E] ApartmentsRangesList::Add. Limit exceeded"));
    EXPECT_TRUE(sameFile());

    // Refused: no such range. Nothing is stored.
    send("apart_ranges/update", "{\"old\":" + RangeJson("7000", "A", 1, 10, "XXXXYYYY") +
                                    ",\"new\":" + RangeJson("7000", "A", 1, 10, "9YYYY") + "}");
    EXPECT_TRUE(sameFile());
    send("apart_ranges/delete", "[" + RangeJson("7000", "A", 1, 10, "XXXXYYYY") + "]");
    EXPECT_TRUE(sameFile());

    // Done: every range after the first 1000 stays.
    send("apart_ranges/update", "{\"old\":" + RangeJson("10", "A", 101, 110, "XXXXYYYY") +
                                    ",\"new\":" + RangeJson("10", "A", 101, 110, "9YYYY") + "}");
    records[10] = Record("10", "A", 101, 110, "9YYYY", 1, true);
    EXPECT_TRUE(sameFile());

    send("apart_ranges/delete", "[" + RangeJson("5", "A", 51, 60, "XXXXYYYY") + "]");
    // Nothing has been removed so far, so index 5 is still house 5. Erasing it moves the later
    // records up by one and leaves 1199, with those after the first thousand among them.
    records.erase(records.begin() + 5);
    EXPECT_TRUE(sameFile());
}

}  // namespace

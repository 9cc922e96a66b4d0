// The access management service against a real broker: cards at the built-in and the external
// reader (accepted, unknown, without outputs for the reader, any key, auto key collection, busy,
// blocked by the board's modes), the SIP agent's alias and gate-mode unlocks, and the wait for
// running searches when the service goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/intercom/CallServicesFixture.h"

namespace {

using namespace calls_test;

// Feeds card records and unlock messages to the service and compares everything published since a
// marked point, in order, with expected lines of topic and payload. Searches run on another
// thread, so a test first waits for a log line that marks the end of the work, then for the card
// guard where a card was shown, and only then reads the transcript. To show that something is
// ignored, a test sends a request with a visible end after it. Several tests hold the alias list's
// lock to keep a search waiting at a known point.
const std::vector<uint8_t> kDeadBeef = {0xDE, 0xAD, 0xBE, 0xEF};

// Must match the published payload character for character, field order included. In these tests
// src is 1 for the built-in reader, 7 for the external one and 3 for unlocks by message.
std::string Command(const std::string& dest, int src, const std::string& key,
                    const std::string& message) {
    return "controls/script/cmd {\"dest\":\"" + dest +
           "\",\"cmd\":42,\"src\":" + std::to_string(src) + ",\"key\":\"" + key +
           "\",\"message\":\"" + message + "\"}";
}

// The states seen here are 1 and 2 for a card accepted or refused at the built-in reader, 10 and
// 11 for the same at the external one, and 5 for an unlock by message. An event carries the bit of
// one output, not the whole mask, and a refusal carries 0.
std::string Access(int state, const std::string& message, const std::string& id = "",
                   int outs = 0) {
    return "events/access {\"state\":" + std::to_string(state) + ",\"message\":\"" + message +
           "\",\"id\":\"" + id + "\",\"outs\":" + std::to_string(outs) + "}";
}

class AccessManagementServiceTest : public CallServicesTest {
protected:
    void SetUp() override {
        CallServicesTest::SetUp();
        // A known start for each test: both readers take 4-byte codes in plain order, so the same
        // four bytes give DEADBEEF at either one, and the two modes that open doors for unknown
        // cards are off until a test turns them on.
        EditSettings([](MainSettingsRecord& r) {
            r.nfc_reader.disablesl3 = 1;
            r.nfc_reader.codeLength = 4;
            r.nfc_reader.useUidLength = 0;
            r.nfc_reader.reverseDataOrder = 0;
            r.nfc_reader.findReverseCode = 0;
            r.wiegand_reader.typeWiegand = 32;
            r.wiegand_reader.reverseDataOrder = 0;
            r.door_open_any_key_mode.active = 0;
            r.auto_key_collection_mode.active = 0;
        });
    }
    // A card and everything published until its search has ended.
    std::vector<std::string> Card(const std::vector<uint8_t>& record, const std::string& lastLine) {
        Settle();  // what went before has arrived
        const size_t from = Count();
        access_->OnNfcData(record.data());
        // This looks through the whole captured log, so a line left by an earlier card would end
        // the wait at once. A test that expects the same line twice has to clear the log in
        // between.
        EXPECT_TRUE(WaitUntil([&] { return log_.Contains(lastLine); }, 60000)) << lastLine;
        // A card shown while the guard is still held is dropped, so returning earlier could lose
        // the caller's next card.
        EXPECT_TRUE(WaitUntil([&] { return !access_->IsCardBusy(); }, 60000));
        return SettledTranscript(from);
    }
};

TEST_F(AccessManagementServiceTest, CardOfAnAliasOpensItsOutputsAtTheBuiltInReader) {
    AddAliases({AliasJson("", "", "DEADBEEF", 1)});
    EXPECT_EQ(
        Card(CardRecord(1, kDeadBeef), "[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:1"),
        std::vector<std::string>({Command("Relay 1", 1, "", "type: 1, code: DEADBEEF"),
                                  Access(1, "type: 1, code: DEADBEEF", "", 1)}));
}

TEST_F(AccessManagementServiceTest, UnknownCardIsRefused) {
    EXPECT_EQ(Card(CardRecord(1, {0xCA, 0xFE, 0xBA, 0xBE}),
                   "[W] AccessManagement. card not found, type: 1, code: CAFEBABE"),
              std::vector<std::string>({Access(2, "type: 1, code: CAFEBABE")}));
    // An external reader's refusal has its own state.
    EXPECT_EQ(Card(CardRecord(4, {0xCA, 0xFE, 0xBA, 0xBE}, 7),
                   "[W] AccessManagement. card not found, type: 4(exter), code: CAFEBABE"),
              std::vector<std::string>({Access(11, "type: 4(exter), code: CAFEBABE")}));
}

TEST_F(AccessManagementServiceTest, CardThatCannotBeConvertedIsRefusedWithTheCardErrorLine) {
    // With disablesl3 off, this card yields no code, so no search can be made: the code is empty
    // in both the log line and the event. The published state is 2, the same as for an unknown
    // card.
    EditSettings([](MainSettingsRecord& r) { r.nfc_reader.disablesl3 = 0; });
    EXPECT_EQ(Card(CardRecord(1, kDeadBeef), "[W] AccessManagement. card error, type: 1, code: "),
              std::vector<std::string>({Access(2, "type: 1, code: ")}));
}

TEST_F(AccessManagementServiceTest, OutputsOfTheOtherReaderDoNotOpen) {
    // Mask 0x08 is bit 3, which belongs to the external reader. At the built-in one 0x08 & 0x07
    // leaves 0, so the card is refused although its alias exists; at the external one 0x08 & 0x38
    // leaves 8.
    AddAliases({AliasJson("7", "", "DEADBEEF", 0x08)});
    EXPECT_EQ(Card(CardRecord(1, kDeadBeef),
                   "[W] AccessManagement. card error, type: 1, code: DEADBEEF, outs:0"),
              std::vector<std::string>({Access(2, "type: 1, code: DEADBEEF")}));
    // Bit 3 is the external reader's first output, hence Relay 1(Ext), while the event still
    // reports the unshifted mask 8.
    EXPECT_EQ(
        Card(CardRecord(4, kDeadBeef, 7),
             "[I] Accept card, type: 4(exter), code: DEADBEEF, id:'7', ext_outs:8"),
        std::vector<std::string>({Command("Relay 1(Ext)", 7, "7", "type: 4(exter), code: DEADBEEF"),
                                  Access(10, "type: 4(exter), code: DEADBEEF", "7", 8)}));
}

TEST_F(AccessManagementServiceTest, AnyKeyModeOpensWithoutSearch) {
    // No alias is added and disablesl3 is off, so neither the directory nor the protected card
    // check can be what lets this card in. Mask 0x05 is bits 0 and 2: Relay 1 and Relay 3 each get
    // a command followed by an event, with outs 1 and 4.
    EditSettings([](MainSettingsRecord& r) {
        r.nfc_reader.disablesl3 = 0;
        r.door_open_any_key_mode.active = 1;
        r.door_open_any_key_mode.outputsSet = 0x05;
    });
    EXPECT_EQ(
        Card(CardRecord(1, kDeadBeef), "[I] Accept ANY card, type: 1, code: DEADBEEF, outs:5"),
        std::vector<std::string>({Command("Relay 1", 1, "", "type: 1, code: DEADBEEF"),
                                  Access(1, "type: 1, code: DEADBEEF", "", 1),
                                  Command("Relay 3", 1, "", "type: 1, code: DEADBEEF"),
                                  Access(1, "type: 1, code: DEADBEEF", "", 4)}));
}

TEST_F(AccessManagementServiceTest, AutoKeyCollectionAddsAnUnknownBuiltInCardAndOpens) {
    EditSettings([](MainSettingsRecord& r) {
        r.auto_key_collection_mode.active = 1;
        r.auto_key_collection_mode.outputsSet = 0x02;
    });
    // The directory has no alias for this card, so the accept line can only come after one was
    // added. Its outputs are the mode's mask 0x02, which is Relay 2, and its id is empty.
    const std::vector<std::string> got =
        Card(CardRecord(1, kDeadBeef), "[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:2");
    EXPECT_EQ(got, std::vector<std::string>({Command("Relay 2", 1, "", "type: 1, code: DEADBEEF"),
                                             Access(1, "type: 1, code: DEADBEEF", "", 2)}));
    EXPECT_TRUE(log_.WaitFor("[I] AccessManagementService:: Added alias"));
    // The addition must also leave a line naming its source. Only that part is looked for, so the
    // rest of the line may change.
    bool journal = false;
    for (const std::string& line : log_.Lines()) {
        journal |= line.find("From:Auto key collection") != std::string::npos;
    }
    EXPECT_TRUE(journal);

    // Not from the external reader.
    EXPECT_EQ(Card(CardRecord(4, {1, 2, 3, 4}, 7),
                   "[W] AccessManagement. card not found, type: 4(exter), code: 01020304"),
              std::vector<std::string>({Access(11, "type: 4(exter), code: 01020304")}));
}

// A card that cannot be added (the directory is full) is refused as unknown, rather than searched
// for again and again with the guard held.
TEST_F(AccessManagementServiceTest, AutoKeyCollectionIntoAFullDirectoryRefusesTheCard) {
    {
        CallersAliasesList full;
        for (int n = 0; n < CallersAliasesList::kLimit; ++n) {
            // Room for "05", twelve hex digits and the terminator: 15 characters. These 14-digit
            // codes cannot equal the 8-digit DEADBEEF, so the card shown later stays unknown.
            char card[15];
            std::snprintf(card, sizeof card, "05%012X", n);
            full.items.push_back(
                new CallerAlias(std::to_string(n + 1).c_str(), "", 0, "", card, 1, 0));
        }
        ASSERT_TRUE(full.Store());
        // The service's own list is reloaded from storage under its lock, as a search may use it
        // on another thread. The block ends before the card is shown: with the lock still held,
        // the search would wait for this thread and never finish.
        std::lock_guard<std::recursive_mutex> lock(aliases_->Aliases().lock);
        aliases_->Aliases().Load();
    }
    EditSettings([](MainSettingsRecord& r) {
        r.auto_key_collection_mode.active = 1;
        r.auto_key_collection_mode.outputsSet = 0x02;
    });
    EXPECT_EQ(Card(CardRecord(1, kDeadBeef),
                   "[W] AccessManagement. card not found, type: 1, code: DEADBEEF"),
              std::vector<std::string>({Access(2, "type: 1, code: DEADBEEF")}));
    // Needs no wait of its own, because Card returns only once the guard is free.
    EXPECT_FALSE(log_.Contains("[I] AccessManagementService:: Added alias"));
}

TEST_F(AccessManagementServiceTest, SecondCardDuringASearchIsDroppedAndTheGuardIsFreedAfter) {
    AddAliases({AliasJson("", "", "DEADBEEF", 1)});
    {
        // The search waits for the list while the test holds it.
        std::lock_guard<std::recursive_mutex> hold(aliases_->Aliases().lock);
        // The first card takes the guard and its search stops at the held lock, so the second
        // surely arrives while the first is running. Each record is a temporary that is gone after
        // its statement, so the service must not keep the pointer for its search.
        access_->OnNfcData(CardRecord(1, kDeadBeef).data());
        access_->OnNfcData(CardRecord(1, kDeadBeef).data());
        // Waited for while the lock is still held; once it is released, the first search could end
        // and the second card would no longer prove anything.
        EXPECT_TRUE(log_.WaitFor("[I] AccessManagementService::NfcDataProcess busy"));
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:1"); },
        60000));
    // The guard is given back on the search thread, after the line: then the next card is taken.
    ASSERT_TRUE(WaitUntil([&] { return !access_->IsCardBusy(); }, 60000));
    // The accept line expected next is already in the log from the first card and would satisfy
    // Card's wait too early.
    log_.Clear();
    EXPECT_EQ(
        Card(CardRecord(1, kDeadBeef), "[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:1"),
        std::vector<std::string>({Command("Relay 1", 1, "", "type: 1, code: DEADBEEF"),
                                  Access(1, "type: 1, code: DEADBEEF", "", 1)}));
}

TEST_F(AccessManagementServiceTest, CardsAreIgnoredInEmergencyAndCustomMode) {
    AddAliases({AliasJson("", "", "DEADBEEF", 1)});
    // An unknown card once the mode is over comes after the ignored one: one card is searched at
    // a time, so by the unknown card's end the ignored one has done all it would have done.
    const std::vector<uint8_t> unknown = CardRecord(1, {0xCA, 0xFE, 0xBA, 0xBE});
    const std::string refused = "[W] AccessManagement. card not found, type: 1, code: CAFEBABE";
    log_.Clear();
    ASSERT_EQ(Card(unknown, refused),
              std::vector<std::string>({Access(2, "type: 1, code: CAFEBABE")}));
    // The lines one unknown card leaves when no mode is on, as the measure for the rounds below.
    const std::vector<std::string> unknownAlone = log_.Lines();
    // An empty list here would make the later comparison of line counts meaningless.
    ASSERT_FALSE(unknownAlone.empty());
    // Each value is the ordinary 0x0003 with one more bit set, 0x20 or 0x40, so each blocking bit
    // is tried alone.
    for (uint16_t flags : {0x0023, 0x0043}) {
        access_->OnModeFlags(flags);
        // Lets anything the mode change publishes arrive before the mark is taken, so that it is
        // not counted against the cards.
        Settle();
        const size_t from = Count();
        log_.Clear();
        access_->OnNfcData(CardRecord(1, kDeadBeef).data());
        // The mode ends before the unknown card is shown; otherwise that card would be ignored too
        // and its refusal would never come.
        access_->OnModeFlags(0x0003);
        access_->OnNfcData(unknown.data());
        ASSERT_TRUE(WaitUntil([&] { return log_.Contains(refused); }, 60000)) << flags;
        ASSERT_TRUE(WaitUntil([&] { return !access_->IsCardBusy(); }, 60000));
        EXPECT_EQ(SettledTranscript(from),
                  std::vector<std::string>({Access(2, "type: 1, code: CAFEBABE")}))
            << flags;
        // The ignored card adds no line: the unknown card's lines are all there are.
        const std::vector<std::string> lines = log_.Lines();
        EXPECT_EQ(lines.size(), unknownAlone.size()) << ::testing::PrintToString(lines);
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("DEADBEEF"), std::string::npos) << line;
        }
    }
    // The same card opens again once the modes are over, so it was the mode that stopped it and
    // not a missing alias.
    EXPECT_EQ(
        Card(CardRecord(1, kDeadBeef), "[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:1"),
        std::vector<std::string>({Command("Relay 1", 1, "", "type: 1, code: DEADBEEF"),
                                  Access(1, "type: 1, code: DEADBEEF", "", 1)}));
}

TEST_F(AccessManagementServiceTest, AliasUnlockOpensTheAliasOutputs) {
    AddAliases({AliasJson("12", "1001", "", 3), AliasJson("13", "1002", "", 0)});
    // The number sent is "x", yet the log line expected below shows 1001: it comes from the alias
    // found by its id, not from the request.
    const std::string request = "{\"id\":\"12\",\"number\":\"x\"}";
    size_t from = Count();
    EXPECT_EQ(access_->OnMessage("controls/alias/unlock", request.c_str(),
                                 static_cast<int>(request.size())),
              1);
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] Unlock by alias, id:'12', number:'1001', outs:3"); },
        60000));
    // Mask 3 is split into bits 1 and 2, each with its own command and event, in rising order. The
    // alias id serves as the key and the message stays empty.
    EXPECT_EQ(SettledTranscript(from),
              std::vector<std::string>({Command("Relay 1", 3, "12", ""), Access(5, "", "12", 1),
                                        Command("Relay 2", 3, "12", ""), Access(5, "", "12", 2)}));

    // No outputs: the line, no command; unknown alias: nothing.
    const std::string none = "{\"id\":\"13\",\"number\":\"\"}";
    const std::string unknown = "{\"id\":\"99\",\"number\":\"\"}";
    // A new mark after the first unlock, so the empty transcript below covers both the alias
    // without outputs and the unknown one.
    from = Count();
    access_->OnMessage("controls/alias/unlock", none.c_str(), static_cast<int>(none.size()));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] Unlock by alias, id:'13', number:'1002', outs:0"); },
        60000));
    access_->OnMessage("controls/alias/unlock", unknown.c_str(), static_cast<int>(unknown.size()));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] CallerAliasFinder. not found, key:'99', accessCode:''"); },
        60000));
    EXPECT_TRUE(SettledTranscript(from).empty());
}

TEST_F(AccessManagementServiceTest, GateModeUnlockOpensTheRangeOutputs) {
    // House 1, apartments 1 to 10, mask 4, which is bit 2 and so Relay 3. The apartment number
    // becomes the key, and the house goes into the message.
    AddRange(RangeJson("1", 1, 10, 4));
    const std::string request = "{\"id\":\"1\",\"number\":\"x\",\"apartment\":5}";
    size_t from = Count();
    access_->OnMessage("controls/gatemode/unlock", request.c_str(),
                       static_cast<int>(request.size()));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] Unlock by gate-mode, house:'1', apartment:'5', outs:4"); },
        60000));
    EXPECT_EQ(SettledTranscript(from),
              std::vector<std::string>(
                  {Command("Relay 3", 3, "5", "house:1"), Access(5, "house:1", "5", 4)}));

    // A negative apartment is no apartment: it must not stand for every apartment of the house.
    // The apartment outside every range comes next: once its search has ended, the negative one
    // had its turn.
    const std::string negative = "{\"id\":\"1\",\"number\":\"x\",\"apartment\":-1}";
    // 11 is just past the range's end, so this search ends with a line of its own that no other
    // request here produces.
    const std::string outside = "{\"id\":\"1\",\"number\":\"x\",\"apartment\":11}";
    from = Count();
    access_->OnMessage("controls/gatemode/unlock", negative.c_str(),
                       static_cast<int>(negative.size()));
    access_->OnMessage("controls/gatemode/unlock", outside.c_str(),
                       static_cast<int>(outside.size()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return log_.Contains("[I] ApartmentsRangeFinder. not found, house:'1', app_num:11");
        },
        60000));
    EXPECT_TRUE(SettledTranscript(from).empty());
    // 4294967295 is how -1 reads as an unsigned 32-bit number, the form it would take if the sign
    // were lost on the way.
    EXPECT_FALSE(
        log_.Contains("[I] Unlock by gate-mode, house:'1', apartment:'4294967295', outs:4"));
}

TEST_F(AccessManagementServiceTest, PayloadsThatDoNotParseAreIgnored) {
    AddAliases({AliasJson("12", "1001", "", 3)});
    AddRange(RangeJson("1", 1, 10, 4));
    // Several of these name the alias or range added above, so a parser that accepted a numeric
    // id, a missing number or an apartment given as text would open a door and show up in the
    // transcript. The two long ones try very deep nesting and plain size.
    const std::vector<std::string> payloads = {
        "",
        "{",
        "null",
        "[]",
        "{\"id\":12,\"number\":\"1\"}",
        "{\"id\":\"12\"}",
        "{\"id\":\"1\",\"number\":\"x\",\"apartment\":\"5\"}",
        std::string(200000, '['),
        std::string(70000, 'x')};
    const size_t from = Count();
    for (const char* topic : {"controls/alias/unlock", "controls/gatemode/unlock"}) {
        for (const std::string& payload : payloads) {
            // The result is 1 even for a payload that is ignored: it tells that the topic belongs
            // to this service, not that the request was carried out.
            EXPECT_EQ(access_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size())),
                      1);
        }
    }
    // The service publishes its door commands on this topic but does not take messages from it, so
    // the result is 0.
    EXPECT_EQ(access_->OnMessage("controls/script/cmd", "{}", 2), 0);
    // A good request after them, whose door is the only one opened.
    const std::string good = "{\"id\":\"1\",\"number\":\"x\",\"apartment\":5}";
    access_->OnMessage("controls/gatemode/unlock", good.c_str(), static_cast<int>(good.size()));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] Unlock by gate-mode, house:'1', apartment:'5', outs:4"); },
        60000));
    // The mark was set before the bad payloads, so exactly one command and one event means that
    // none of them opened anything.
    EXPECT_EQ(SettledTranscript(from),
              std::vector<std::string>(
                  {Command("Relay 3", 3, "5", "house:1"), Access(5, "house:1", "5", 4)}));
}

// A search callback must not outlive the service: deleting it while a card's search waits for the
// list blocks until that search has called back.
TEST_F(AccessManagementServiceTest, DeletingTheServiceWaitsForRunningSearches) {
    AddAliases({AliasJson("", "", "DEADBEEF", 1)});
    // A plain lock on this thread, as in the busy card test, would hang here: the reset below
    // would wait for the search, and the search for a lock this thread could not release.
    ListHolder holder(aliases_->Aliases());
    access_->OnNfcData(CardRecord(1, kDeadBeef).data());
    // Must come while the search is still held up; after the list is free, the search might
    // already be over and there would be nothing to wait for.
    access_.reset();
    holder.Join();
    Settle();
}

}  // namespace

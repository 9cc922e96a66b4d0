// The running intercom program's directory and apartment ranges on a full disk: a change is refused
// with its error line, announced on no list-changed notice and in no journal line, the files and
// the lists the program answers stay as they were; once there is room again the same change goes
// through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/FullDiskProgram.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

std::string Envelope(const std::string& settings) {
    return R"({"username":"admin","interface":2,"settings":)" + settings + "}";
}

// An apartment on a handset line (so it has line settings), its key and a public code.
const char kApartment[] = R"({"k":"12","v":"1012","ct":1,"uc":"","akc":"","os":1,"dtuc":0})";
const char kKey[] = R"({"k":"12","v":"","ct":0,"uc":"","akc":"A1B2C3","os":1,"dtuc":0})";
const char kCode[] = R"({"k":"","v":"","ct":0,"uc":"1234","akc":"","os":1,"dtuc":0})";
const char kRange[] =
    R"({"house":"12","adr":"A","start":1,"end":10,"call":"XXXXYYYY","os":1,"ct":0})";

struct Change {
    const char* name;
    const char* topic;
    std::string payload;
    // The notice's origin once the change is made.
    const char* origin;
    // A journal line the change writes once made; empty for none.
    const char* journal;
};

void PrintTo(const Change& change, std::ostream* os) {
    *os << change.name;
}

const char kAliasesChanged[] = "aliases/list/changed";
const char kRangesChanged[] = "apart_ranges/list/changed";

std::vector<Change> Changes() {
    const std::string keyMoved =
        R"({"k":"12","v":"","ct":0,"uc":"","akc":"A1B2C4","os":1,"dtuc":0})";
    const std::string apartmentMoved =
        R"({"k":"13","v":"1013","ct":1,"uc":"","akc":"","os":1,"dtuc":0})";
    const std::string otherRange =
        R"({"house":"14","adr":"A","start":1,"end":10,"call":"XXXXYYYY","os":1,"ct":0})";
    const std::string movedRange =
        R"({"house":"12","adr":"A","start":1,"end":20,"call":"XXXXYYYY","os":1,"ct":0})";
    return {
        {"AddKey", "aliases/add",
         Envelope(R"([{"k":"12","v":"","ct":0,"uc":"","akc":"D4E5F6","os":1,"dtuc":0}])"),
         "AddAliases", "[N] RFID added, value: 00000000D4E5F6"},
        {"AddApartment", "aliases/add",
         Envelope(R"([{"k":"20","v":"1020","ct":1,"uc":"","akc":"","os":1,"dtuc":0}])"),
         "AddAliases", ""},
        {"UpdateKey", "aliases/update",
         Envelope(std::string(R"({"old":)") + kKey + R"(,"new":)" + keyMoved + "}"), "UpdateAlias",
         "[N] RFID updated"},
        // Moves the apartment's line settings too.
        {"UpdateApartmentKey", "aliases/update",
         Envelope(std::string(R"({"old":)") + kApartment + R"(,"new":)" + apartmentMoved + "}"),
         "UpdateAlias", ""},
        {"DeleteKey", "aliases/delete", Envelope(std::string("[") + kKey + "]"), "DeleteAliases",
         "[N] RFID deleted, value: 00000000A1B2C3"},
        {"DeleteCode", "aliases/delete", Envelope(std::string("[") + kCode + "]"), "DeleteAliases",
         "[N] Code deleted, value: 1234"},
        {"DeleteApartmentById", "aliases/delete_from_api",
         Envelope(R"([{"k":"12","v":"","ct":0,"uc":"","akc":"","os":0}])"), "2", ""},
        {"DeleteAllFromApi", "aliases/delete_from_api", Envelope("[]"), "DeleteAllAliases",
         "[N] RFIDs deleted all"},
        {"DeleteAll", "aliases/delete/all", Envelope(R"({"total":3})"), "DeleteAllAliases",
         "[N] RFIDs deleted all"},
        {"UpdateLineSettings", "aliases/settings/update", R"({"aliasSettings":{"k":"12","rt":1}})",
         "UpdateAliasSettings", ""},
        {"UpdateLineSettingsList", "aliases/settings/list/update", R"([{"k":"12","rt":1}])",
         "UpdateAliasListSettings",
         "[C] UpdateAliasListSettings:: Apartment settings have been successfully updated"},
        {"UpdateAllLineSettings", "aliases/settings/update/all", R"({"ringVolumeEnable":true})",
         "UpdateAllAliasesSettings", ""},
        {"AddRange", "apart_ranges/add", "[" + otherRange + "]", "AddApartmentsRanges", ""},
        {"UpdateRange", "apart_ranges/update",
         std::string(R"({"old":)") + kRange + R"(,"new":)" + movedRange + "}",
         "UpdateApartmentsRange", ""},
        {"DeleteRange", "apart_ranges/delete", std::string("[") + kRange + "]",
         "DeleteApartmentsRanges", ""},
        {"DeleteAllRanges", "apart_ranges/delete/all", R"({"total":1})",
         "DeleteAllApartmentsRanges", ""},
    };
}

class DirectoryStoreFaultProgram : public storage_test::FullDiskProgram {
protected:
    void SetUp() override {
        StartProgram({kAliasesChanged, kRangesChanged, "aliases/list", "aliases/settings/list",
                      "apart_ranges/list"});
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Sent again until answered: the program may not have subscribed yet when it logs that
        // it is connected; the same records again change nothing.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Send(
                    "aliases/add",
                    Envelope(std::string("[") + kApartment + "," + kKey + "," + kCode + "]"),
                    kAliasesChanged, 1000);
            },
            60000))
            << program_.Log();
        ASSERT_TRUE(Send("apart_ranges/add", std::string("[") + kRange + "]", kRangesChanged))
            << program_.Log();
        // Line settings of the apartment's own.
        ASSERT_TRUE(Send("aliases/settings/update", R"({"aliasSettings":{"k":"12","rt":2,"rv":3}})",
                         kAliasesChanged))
            << program_.Log();
    }

    static const char* NoticeTopic(const Change& change) {
        return std::string(change.topic).rfind("apart_ranges/", 0) == 0 ? kRangesChanged
                                                                        : kAliasesChanged;
    }

    // What the program answers for its lists, and what its files hold.
    std::vector<std::string> Held() {
        const char kAll[] = R"({"offset":0,"count":100})";
        return {Answer("aliases/list/retrieve", kAll, "aliases/list"),
                Answer("aliases/settings/list/retrieve", kAll, "aliases/settings/list"),
                Answer("apart_ranges/list/retrieve", kAll, "apart_ranges/list"),
                File("CallersAliasesV1.dat"),
                File("CallersAliasesSettingsV1.dat"),
                File("ApartmentsRangesV1.dat")};
    }
    std::vector<std::string> Notices(const Change& change) {
        return out_->Payloads(NoticeTopic(change));
    }
};

class DirectoryStoreFaultProgramTest : public DirectoryStoreFaultProgram,
                                       public ::testing::WithParamInterface<Change> {};

TEST_P(DirectoryStoreFaultProgramTest, AChangeNotStoredIsRefusedAndAnnouncedNowhere) {
    const Change& change = GetParam();
    const std::vector<std::string> before = Held();
    ASSERT_FALSE(before[3].empty());
    const size_t noticesBefore = Notices(change).size();
    const size_t linesBefore = program_.Log().size();

    ASSERT_TRUE(fault_.Break());
    ASSERT_TRUE(broker_.Publish(change.topic, change.payload));
    const char* origin = std::string(change.topic) == "aliases/delete_from_api" &&
                                 std::string(change.origin) != "DeleteAllAliases"
                             ? "DeleteAliasesByKey"
                             : change.origin;
    const std::string refusedLine =
        std::string(NoticeTopic(change) == kRangesChanged ? "[E] ApartmentsRangesService::"
                                                          : "[E] CallersAliasesService::") +
        origin + ". change not stored";
    ASSERT_TRUE(program_.WaitLog(refusedLine, 1, 60000)) << program_.Log();
    // The program answers in order: a notice of the change would have come before these answers.
    const std::vector<std::string> after = Held();
    EXPECT_EQ(noticesBefore, Notices(change).size()) << out_->Latest(NoticeTopic(change));
    EXPECT_EQ(before, after);
    const std::string lines = program_.Log().substr(linesBefore);
    if (change.journal[0] != '\0') {
        EXPECT_EQ(std::string::npos, lines.find(change.journal)) << lines;
    }

    // With room again the same change is made and announced.
    fault_.Mend();
    ASSERT_TRUE(Send(change.topic, change.payload, NoticeTopic(change))) << program_.Log();
    EXPECT_NE(std::string::npos,
              out_->Latest(NoticeTopic(change)).find(std::string("\"") + change.origin + "\""))
        << out_->Latest(NoticeTopic(change));
    if (change.journal[0] != '\0') {
        EXPECT_TRUE(WaitUntil(
            [&] { return program_.Log().find(change.journal, linesBefore) != std::string::npos; },
            60000))
            << program_.Log();
    }
    EXPECT_NE(before, Held());
}

// A change of both files whose line settings were written but whose aliases were not: the line
// settings file is put back, and the change is refused as a whole.
TEST_F(DirectoryStoreFaultProgram, LineSettingsAreTakenBackWhenTheAliasesAreNotStored) {
    // Enough public keys that the alias file takes more pages than the line settings file.
    std::string keys;
    for (int i = 0; i < 600; ++i) {
        keys += std::string(keys.empty() ? "" : ",") + R"({"k":"k)" + std::to_string(1000 + i) +
                R"(","v":"","ct":0,"uc":"","akc":"","os":1,"dtuc":0})";
    }
    ASSERT_TRUE(Send("aliases/add", Envelope("[" + keys + "]"), kAliasesChanged)) << program_.Log();
    const std::vector<std::string> before = Held();
    ASSERT_GT(before[3].size(), 2u * 4096) << "the alias file";
    ASSERT_LT(before[4].size(), 4096u) << "the line settings file";
    const size_t noticesBefore = out_->Payloads(kAliasesChanged).size();

    // Room for the line settings file's new copy alone.
    ASSERT_TRUE(fault_.Break());
    const std::string filler = fault_.RecordFolder() + "/filler";
    ASSERT_EQ(
        0, truncate(filler.c_str(), static_cast<off_t>(std::filesystem::file_size(filler)) - 4096));
    const size_t linesBefore = program_.Log().size();
    ASSERT_TRUE(broker_.Publish("aliases/delete", Envelope(std::string("[") + kApartment + "]")));
    ASSERT_TRUE(
        program_.WaitLog("[E] CallersAliasesService::DeleteAliases. change not stored", 1, 60000))
        << program_.Log();
    const std::string lines = program_.Log().substr(linesBefore);
    // The line settings were written, then taken back.
    EXPECT_EQ(std::string::npos, lines.find("[E] CallersAliasesSettingsList::Store")) << lines;
    EXPECT_NE(std::string::npos, lines.find("[E] CallersAliasesList::Store. write error")) << lines;
    EXPECT_EQ(before, Held());
    EXPECT_EQ(noticesBefore, out_->Payloads(kAliasesChanged).size());
}

INSTANTIATE_TEST_SUITE_P(Changes, DirectoryStoreFaultProgramTest, ::testing::ValuesIn(Changes()),
                         [](const ::testing::TestParamInfo<Change>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace

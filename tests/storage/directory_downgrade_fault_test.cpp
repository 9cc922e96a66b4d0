// The directory's two record files rewritten in an older layout on a full disk: a downgrade that
// is not written says it failed and leaves the file as it was; with room again it succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "storage/CallerAlias.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "storage/MainSettingsRecord.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using storage_test::StorageFault;
using storage_test::StorageFaultKind;

struct Record {
    const char* name;
    const char* file;
    // Stores one apartment's record in the current layout; then rewrites the file in layout 8.
    std::function<bool()> store;
    // It returns nothing, so the test judges the outcome by the log lines and the file's bytes.
    std::function<void()> downgrade;
    const char* success;
    const char* failure;
};

CallerAlias Apartment() {
    return CallerAlias("12", "1012", 1, "", "", 1, 0);
}

std::vector<Record> Records() {
    return {
        {"Aliases", "CallersAliasesV1.dat",
         [] {
             CallersAliasesList list;
             list.Add(new CallerAlias(Apartment()));
             return list.Store();
         },
         [] { CallersAliasesList().Downgrade(8); }, "[I] CallersAliasesList:: Downgrade success",
         "[I] CallersAliasesList:: Downgrade fail"},
        {"LineSettings", "CallersAliasesSettingsV1.dat",
         [] {
             // Declared before the list, which is given its address, so that it is destroyed after
             // it.
             MainSettingsRecord main{};
             CallersAliasesSettingsList list(&main);
             CallerAlias alias = Apartment();
             return list.EnsureSettings(&alias, &main) && list.Store();
         },
         [] { CallersAliasesSettingsList().Downgrade(8); },
         "[I] CallersAliasesSettingsList:: Downgrade success",
         "[I] CallersAliasesSettingsList:: Downgrade fail"},
    };
}

// GoogleTest finds this through the argument's namespace and prints the name in place of the
// object's raw bytes.
void PrintTo(const Record& record, std::ostream* os) {
    *os << record.name;
}

class DirectoryDowngradeFaultTest : public ::testing::TestWithParam<Record> {
protected:
    // A file that cannot be opened reads as empty, which is why the test insists that the first
    // reading is not.
    std::string File() const {
        std::ifstream in(fault_.RecordFolder() + "/" + GetParam().file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts whole lines that match exactly, so a message reported twice is noticed as well.
    long Count(const std::string& line) const {
        const auto lines = log_.Lines();
        return std::count(lines.begin(), lines.end(), line);
    }

    LogCapture log_;
    ScratchRoot root_;
    // Must come after root_, whose path it takes: members are built in declaration order and
    // destroyed in reverse, so the fault goes before the folder.
    StorageFault fault_{StorageFaultKind::kDiskFull, root_.Path()};
};

TEST_P(DirectoryDowngradeFaultTest, ADowngradeNotWrittenIsNoSuccess) {
    if (!fault_.Usable()) {
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    const Record& record = GetParam();
    // The record is stored while there is still room, so that the downgrade is the first write to
    // meet the full disk.
    ASSERT_TRUE(record.store());
    const std::string before = File();
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(fault_.Break());
    record.downgrade();
    EXPECT_EQ(1, Count(record.failure));
    EXPECT_EQ(0, Count(record.success));
    // The old content must survive byte for byte: a file cut short or half rewritten would fail
    // here.
    EXPECT_EQ(before, File());

    fault_.Mend();
    record.downgrade();
    // The log is not cleared in between. The success count was 0 after the first attempt, so this
    // one line belongs to the second.
    EXPECT_EQ(1, Count(record.success));
    EXPECT_NE(before, File());
}

INSTANTIATE_TEST_SUITE_P(Records, DirectoryDowngradeFaultTest, ::testing::ValuesIn(Records()),
                         [](const ::testing::TestParamInfo<Record>& tested) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(tested.param.name);
                         });

}  // namespace

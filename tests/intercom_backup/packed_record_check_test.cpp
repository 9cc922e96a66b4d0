// Records made of items, as the stores write them, are taken whole and refused when an item is
// cut; a list text larger than its layout allows is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text/Base64.h"
#include "intercom/backup/PackedRecordCheck.h"
#include "json/FieldRead.h"
#include "json/JsonDataField.h"
#include "storage/ApartmentsRange.h"
#include "storage/ApartmentsRangeLayouts.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/RouteListMigrations.h"
#include "tests/intercom_backup/PackedBackupEdits.h"

namespace {

using packed_backup_test::StoredFile;

// Puts packed record files, built in memory, through CheckPackedRecord and compares its yes or no
// with what the case expects. Check wraps a file as a base64 text member; the test builds item
// bodies with the records' own ToBinary, has StoredFile put a header in front of them, and runs a
// table of cases over two item records and one text record. A wrong answer prints the reason left
// in FieldRead.
bool Check(const std::string& file, const MigrationTable& table, PackedBody body, FieldRead& read) {
    std::string text = b64encode(file.data(), file.size());
    // The field is given a pointer into text, a local declared before it, so the bytes outlive
    // both the field and the check.
    JsonDataField member("member", reinterpret_cast<unsigned char*>(&text[0]),
                         static_cast<int>(text.size()), false);
    return CheckPackedRecord(&member, "member", table, body, read);
}

TEST(PackedRecordCheckTest, ItemRecordsAreTakenWholeAndRefusedCut) {
    uint8_t buffer[1024] = {};
    std::string aliases;
    for (const char* key : {"12", "345"}) {
        CallerAlias alias(key, "100", 1, "1234", "", 1, 0);
        const int size = alias.ToBinary(buffer);
        ASSERT_GT(size, 0);
        // The buffer is written again for the next alias, so the bytes are copied out here;
        // aliases ends as two items back to back.
        aliases.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
    }
    ApartmentsRange range("1", "a", 1, 20, "", 1, 1);
    const int rangeSize = range.ToBinary(buffer);
    ASSERT_GT(rangeSize, 0);
    const std::string ranges(reinterpret_cast<char*>(buffer), static_cast<size_t>(rangeSize));

    struct Case {
        const char* name;
        std::string file;
        const MigrationTable& table;
        PackedBody body;
        bool taken;
    };
    // The cut cases lose their last byte before StoredFile writes the header, so the item that no
    // longer fits is what gets them refused. The long text is 1048577 bytes, one more than 1 MiB.
    const Case cases[] = {
        {"aliases", StoredFile(kCallerAliasV20241028, aliases), CallerAliasMigrations,
         PackedBody::Items, true},
        {"aliases cut", StoredFile(kCallerAliasV20241028, aliases.substr(0, aliases.size() - 1)),
         CallerAliasMigrations, PackedBody::Items, false},
        {"no aliases", StoredFile(kCallerAliasV20241028, ""), CallerAliasMigrations,
         PackedBody::Items, true},
        {"ranges", StoredFile(kApartmentsRangeVA0221028, ranges), ApartmentsRangeMigrations,
         PackedBody::Items, true},
        {"ranges cut", StoredFile(kApartmentsRangeVA0221028, ranges.substr(0, ranges.size() - 1)),
         ApartmentsRangeMigrations, PackedBody::Items, false},
        {"routes", StoredFile(7, "[]"), RouteListMigrations, PackedBody::Text, true},
        {"routes too long", StoredFile(7, std::string(1048577, ' ')), RouteListMigrations,
         PackedBody::Text, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldRead read;
        EXPECT_EQ(Check(c.file, c.table, c.body, read), c.taken) << read.Reason();
    }
}

}  // namespace

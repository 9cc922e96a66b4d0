/*
 * Checks the display section and the picture model on single objects, without a broker or a
 * running program. DisplayJson gives the section text that the tests feed in or compare with the
 * model's own output, and the same model is then run through its rules, its stored block, the
 * section adaptor and its change log. A DeviceRoot has to exist before a display model is built,
 * because the default password is read from a file under it. The picture tests build BMP bytes by
 * hand and work out from them which chunks and which row order must come back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text/BitmapRows.h"
#include "json/IntArray.h"
#include "json/JsonText.h"
#include "shared/settings/BitmapModel.h"
#include "shared/settings/DisplaySettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SettingsSection.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using settings_test::DeviceRoot;

// Fixes the order of the keys as the model writes them, so whole texts can be compared. Strings go
// in unescaped and must hold no quotes or backslashes.
std::string DisplayJson(unsigned welcome, const std::string& message, unsigned language,
                        const std::string& password, unsigned lineTimeout, unsigned symbolTimeout) {
    return "{\"welcomeDisplay\":" + std::to_string(welcome) + ",\"displayMessage\":\"" + message +
           "\",\"language\":" + std::to_string(language) + ",\"adminPassword\":\"" + password +
           "\",\"changeLineTimeout\":" + std::to_string(lineTimeout) +
           ",\"changeSymbolTimeout\":" + std::to_string(symbolTimeout) + "}";
}

TEST(DisplaySettingsModel, DefaultPasswordComesFromTheFactoryDefaultsFile) {
    DeviceRoot root;
    // The defaults apply both to a null block and to the plain constructor. 8526 is the value the
    // factory defaults file of the test root supplies.
    const std::string expected = DisplayJson(0, "", 1, "8526", 1000, 5);
    DisplaySettingsModel fromNull(nullptr);
    DisplaySettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    EXPECT_TRUE(CheckModelRules(plain));

    // Another shipped value is taken as it stands; without the file there is no password at all.
    std::ofstream(root.Root().Make(kFactoryDefaultsFile)) << "display_admin_password=4411\n";
    // The temporary stream above is closed at the end of its statement, so the new file is
    // complete before this model reads it. Getting 4411 also shows that the password is read anew
    // for each model.
    EXPECT_STREQ("4411", DisplaySettingsModel().adminPassword->value);
    std::filesystem::remove(root.Root().Make(kFactoryDefaultsFile));
    // Set up after the file is gone, so the line it must catch comes from building the model
    // without it.
    LogCapture capture;
    EXPECT_STREQ("", DisplaySettingsModel().adminPassword->value);
    EXPECT_FALSE(capture.Lines().empty());
}

TEST(DisplaySettingsModel, ChecksTakeTheWholeValueAndTheTimeoutRanges) {
    DeviceRoot root;
    // The four numbers checked by rules and the verdict. Valid values are 0 to 6 for welcome, 0 or
    // 1 for language, 1000 to 60000 for the line timeout and 1 to 100 for the symbol timeout; the
    // cases sit on these limits and one step outside.
    struct Case {
        unsigned welcome, language, lineTimeout, symbolTimeout;
        bool valid;
    } const cases[] = {
        {6, 1, 1000, 5, true},    {7, 1, 1000, 5, false}, {0x106, 1, 1000, 5, false},
        {0, 0, 1000, 5, true},    {0, 2, 1000, 5, false}, {0, 0x101, 1000, 5, false},
        {0, 1, 999, 5, false},    {0, 1, 60000, 5, true}, {0, 1, 60001, 5, false},
        {0, 1, 1000, 0, false},   {0, 1, 1000, 1, true},  {0, 1, 1000, 100, true},
        {0, 1, 1000, 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DisplayJson(c.welcome, "", c.language, "", c.lineTimeout, c.symbolTimeout));
        DisplaySettingsModel model;
        // The field is wider than the byte it is stored in. 0x106 has the low byte 6 and 0x101,
        // used for the language, has 1, so a check made after narrowing would let both through.
        model.welcomeDisplay->value = c.welcome;
        model.language->value = c.language;
        model.changeLineTimeout->value = c.lineTimeout;
        model.changeSymbolTimeout->value = c.symbolTimeout;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // A value out of range is refused without a log line.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(DisplaySettingsModel, BlockRoundTripKeepsReservedBytes) {
    DeviceRoot root;
    const std::string message(200, 'm');
    // The message and the password fill their fields and both timeouts are at their upper limit,
    // so a wrong size or offset in the block would show.
    const std::string json = DisplayJson(5, message, 0, "1234567890123456", 60000, 100);
    DisplaySettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    DisplayBlock block;
    // Filled with a pattern, so that a reserved byte the writer touches no longer reads 0xCD.
    std::memset(&block, 0xCD, sizeof block);
    ASSERT_TRUE(WriteModelBlock(model, &block));
    // The block is read as raw bytes, because the stored layout is checked by offset and not by
    // member name.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    EXPECT_EQ(5, bytes[0]);
    // The message starts at 1 and takes 200 characters and a closing zero, which ends at 201. That
    // makes 202 the first reserved byte.
    EXPECT_EQ(message, std::string(reinterpret_cast<const char*>(bytes + 1)));
    for (size_t reserved : {202, 203, 225, 226, 227}) {
        EXPECT_EQ(0xCD, bytes[reserved]) << reserved;
    }
    // 16 characters from 208 and their closing zero end at 224, just before the reserved bytes 225
    // to 227.
    EXPECT_EQ("1234567890123456", std::string(reinterpret_cast<const char*>(bytes + 208)));
    uint32_t lineTimeout = 0;
    uint32_t symbolTimeout = 0;
    // Copied out with memcpy, which needs no aligned uint32_t at that address.
    std::memcpy(&lineTimeout, bytes + 228, 4);
    std::memcpy(&symbolTimeout, bytes + 232, 4);
    EXPECT_EQ(60000u, lineTimeout);
    EXPECT_EQ(100u, symbolTimeout);

    DisplaySettingsModel reread(&block);
    EXPECT_EQ(DisplayJson(5, message, 0, "1234567890123456", 60000, 100), JsonText(reread));
}

// The model stops at a message that does not fit with three fields already written; the section
// adaptor writes into a copy, so a refused set leaves the record as it was.
TEST(DisplaySettingsModel, MessageOverTwoHundredIsRefusedWithNothingWritten) {
    DeviceRoot root;
    DisplaySettingsModel model;
    ASSERT_TRUE(model.FromJsonString(
        DisplayJson(6, std::string(201, 'x'), 0, "0000", 2000, 9).c_str(), -1));
    // The length of the message is not among the rules, so 201 characters pass here and are
    // refused later, when the block is written.
    ASSERT_TRUE(CheckModelRules(model));
    DisplayBlock block = {};
    EXPECT_FALSE(WriteModelBlock(model, &block));
    // The failed write has already left the 6 in the block. A caller that must keep its old data
    // therefore has to write into a copy.
    EXPECT_EQ(6, block.welcomeDisplay);

    auto record = std::make_unique<MainSettingsRecord>();
    // Zeroed as raw bytes, padding included, because the record is later compared with memcmp as a
    // whole.
    std::memset(record.get(), 0, sizeof *record);
    DisplaySettingsModel defaults(nullptr);
    WriteModelBlock(defaults, &record->display);
    const auto before = std::make_unique<MainSettingsRecord>(*record);
    // Ties the model to its member of the record, so apply works on the entire record but changes
    // the display block.
    const SettingsSectionOps* ops = SectionOps<DisplaySettingsModel, &MainSettingsRecord::display>;
    SettingsOrigin origin;
    // 201 is one over the limit and 300 is longer than a one-byte length could hold.
    for (size_t length : {201, 255, 300}) {
        SCOPED_TRACE(length);
        const std::string set = settings_test::Envelope("admin", 1, [&] {
            auto* section = new DisplaySettingsModel();
            // 6 and 2000 are valid and differ from the defaults, so a partly applied set would
            // change the record and fail the comparison.
            section->welcomeDisplay->value = 6;
            section->changeLineTimeout->value = 2000;
            section->displayMessage->SetValue(std::string(length, 'x').c_str());
            return section;
        }());
        FieldRead read(FieldRead::kStrict);
        EXPECT_FALSE(ops->apply(set.c_str(), static_cast<int>(set.size()), *record, origin, read));
        EXPECT_EQ(0, std::memcmp(before.get(), record.get(), sizeof *record));
    }
    const std::string fits = settings_test::Envelope("admin", 1, [] {
        auto* section = new DisplaySettingsModel();
        section->displayMessage->SetValue(std::string(200, 'y').c_str());
        return section;
    }());
    FieldRead read(FieldRead::kStrict);
    // The same record that refused the three sets takes this one: 200 characters and the closing
    // zero just fit.
    EXPECT_TRUE(ops->apply(fits.c_str(), static_cast<int>(fits.size()), *record, origin, read));
    EXPECT_EQ(std::string(200, 'y'), record->display.displayMessage);
}

TEST(DisplaySettingsModel, ChangeLinesNameValuesAndHideThePassword) {
    DeviceRoot root;
    DisplaySettingsModel old;
    DisplaySettingsModel now;
    // All six fields differ from the old model, so each must give its own line.
    now.adminPassword->SetValue("9999");
    now.changeLineTimeout->value = 2500;
    now.changeSymbolTimeout->value = 7;
    now.displayMessage->SetValue("Hello");
    now.language->value = 0;
    now.welcomeDisplay->value = 6;
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> all = {
        "[I] Display, field: adminPassword, changed",
        "[I] Display, field: changeLineTimeout, old value:1000, new value:2500",
        "[I] Display, field: changeSymbolTimeout, old value:5, new value:7",
        "[I] Display, field: displayMessage, old value:, new value:Hello",
        "[I] Display, field: language, old value:Russian, new value:English",
        "[I] Display, field: welcomeDisplay, old value:Default message, new value:Three row "
        "message",
    };
    // The lines come in alphabetical order of the field names, not in the order of the JSON.
    // Language and welcome display are written as names, the timeouts as numbers.
    EXPECT_EQ(all, capture.Lines());

    capture.Clear();
    DisplaySettingsModel secret;
    secret.adminPassword->SetValue("246810");
    secret.LogChanges(old);
    // Neither the old nor the new password may appear; the line says no more than that the field
    // changed.
    EXPECT_EQ(std::vector<std::string>{"[I] Display, field: adminPassword, changed"},
              capture.Lines());

    capture.Clear();
    DisplaySettingsModel odd;
    // 9 has no name and is written as two question marks, so logging copes with a value that the
    // rules would refuse.
    odd.welcomeDisplay->value = 9;
    odd.language->value = 0x101;  // a changed value whose low byte names the same language
    odd.LogChanges(old);
    // The comparison sees the whole number, 1 against 0x101, and reports a change, while the name
    // follows the low byte. That is why old and new both read Russian.
    const std::vector<std::string> named = {
        "[I] Display, field: language, old value:Russian, new value:Russian",
        "[I] Display, field: welcomeDisplay, old value:Default message, new value:??",
    };
    EXPECT_EQ(named, capture.Lines());
    capture.Clear();
    old.LogChanges(old);
    EXPECT_TRUE(capture.Lines().empty());
}

// A complete picture as a BMP file: 8-bit, 256 pixels wide, 250 rows after a 1078-byte header
// (file header, info header and palette). Every pixel byte tells its row and column apart.
std::vector<uint8_t> PictureFile() {
    // The size is 1078 + 250 * 256 = 65078 bytes, so header and pixels fill the vector exactly.
    std::vector<uint8_t> file(BitmapModel::kPictureSize);
    for (size_t i = 0; i < 1078; ++i) {
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const uint32_t offset = 1078;
    const uint32_t width = 256;
    for (int i = 0; i < 4; ++i) {
        // Both numbers are stored with the low byte first, over the header pattern written above.
        // 1078 is 0x436, so bytes 10 to 13 become 0x36, 0x04, 0, 0; 256 puts 0, 1, 0, 0 at 18 to
        // 21.
        file[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
        file[18 + i] = static_cast<uint8_t>(width >> (8 * i));
    }
    for (size_t row = 0; row < 250; ++row) {
        for (size_t column = 0; column < width; ++column) {
            // The cast keeps the value modulo 256. Adjacent rows are shifted by 3, and the shift
            // does not repeat within 256 rows, so all 250 rows differ and a misplaced one is
            // noticed.
            file[offset + row * width + column] = static_cast<uint8_t>(row * 3 + column);
        }
    }
    return file;
}

TEST(BitmapModel, AppendStopsAtACompletePicture) {
    BitmapModel model;
    EXPECT_EQ(0u, model.chunkCount);
    const std::vector<uint8_t> bytes(70000, 0xAB);
    // A null pointer and a size of zero are both refused and leave the picture incomplete.
    EXPECT_FALSE(model.AppendData(nullptr, 10));
    EXPECT_FALSE(model.AppendData(bytes.data(), 0));
    EXPECT_FALSE(model.IsComplete());

    ASSERT_TRUE(model.AppendData(bytes.data(), 65000));
    EXPECT_FALSE(model.IsComplete());
    std::vector<uint8_t> tail(5000);
    for (size_t i = 0; i < tail.size(); ++i) {
        tail[i] = static_cast<uint8_t>(i);
    }
    // 65000 + 5000 is more than a picture holds. The call still succeeds, but just the first 78
    // bytes are taken.
    ASSERT_TRUE(model.AppendData(tail.data(), tail.size()));
    ASSERT_TRUE(model.IsComplete());
    const std::vector<int>& items = model.bitmap->value->items;
    ASSERT_EQ(BitmapModel::kPictureSize, items.size());
    EXPECT_EQ(0xAB, items[64999]);
    EXPECT_EQ(0, items[65000]);
    // The last entry is tail[77], which proves that the picture was cut after 78 bytes of the
    // second piece.
    EXPECT_EQ(77, items[65077]);
    // Once the picture is complete, even one more byte is refused and the size stays as it is.
    EXPECT_FALSE(model.AppendData(bytes.data(), 1));
    EXPECT_EQ(BitmapModel::kPictureSize, items.size());
}

TEST(BitmapModel, ChunksOfTheBoardTransfer) {
    const std::vector<uint8_t> file = PictureFile();
    BitmapModel model;
    ASSERT_TRUE(model.AppendData(file.data(), file.size()));
    model.SetChunkSize(4096);
    // 15 chunks of 4096 cover 61440 bytes; the remaining 3638 need a sixteenth.
    EXPECT_EQ(16u, model.chunkCount);
    model.SetChunkSize(0);
    // A chunk size of zero is ignored, so the earlier count stands.
    EXPECT_EQ(16u, model.chunkCount);

    // Larger than a chunk and filled with 0xEE, so that bytes GetChunk did not write can be
    // recognised.
    std::vector<uint8_t> out(4096 + 16, 0xEE);
    ASSERT_TRUE(model.GetChunk(out.data(), 1, 4096));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4096, out.begin()));
    std::fill(out.begin(), out.end(), 0xEE);
    // Chunks are numbered from 1, so number 16 starts at byte 15 * 4096.
    ASSERT_TRUE(model.GetChunk(out.data(), 16, 4096));
    EXPECT_TRUE(std::equal(file.begin() + 15 * 4096, file.end(), out.begin()));
    EXPECT_EQ(3638u, file.size() - 15 * 4096);
    // The last chunk is not padded: the first byte after its 3638 is untouched.
    EXPECT_EQ(0xEE, out[3638]);

    struct Refused {
        uint8_t* out;
        unsigned number, size;
    } const refused[] = {
        {out.data(), 17, 4096}, {out.data(), 0, 4096}, {out.data(), 1, 0}, {nullptr, 1, 4096}};
    // 17 is past the count, 0 is below the first number, and a zero size or a null target is
    // refused even for a valid number.
    for (const Refused& r : refused) {
        EXPECT_FALSE(model.GetChunk(r.out, r.number, r.size)) << r.number << "/" << r.size;
    }

    // A count taken for smaller chunks: the chunk is cut at the end of the picture.
    model.SetChunkSize(1);
    // With a chunk size of 1 the count equals the number of bytes. GetChunk checks the number
    // against this count but finds the place with the size it is given.
    EXPECT_EQ(65078u, model.chunkCount);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_TRUE(model.GetChunk(out.data(), 16, 4096));
    EXPECT_EQ(0xEE, out[3638]);
    std::fill(out.begin(), out.end(), 0xEE);
    // Chunk 65078 at 4096 bytes would start far beyond the picture. The number is within the
    // count, so the call succeeds, yet it writes nothing.
    EXPECT_TRUE(model.GetChunk(out.data(), 65078, 4096));
    EXPECT_EQ(0xEE, out[0]);
}

TEST(BitmapModel, PictureIsItsJsonArray) {
    BitmapModel model;
    const uint8_t bytes[] = {0, 17, 255};
    ASSERT_TRUE(model.AppendData(bytes, sizeof bytes));
    EXPECT_EQ("{\"bitmap\":[0,17,255]}", JsonText(model));
    BitmapModel parsed;
    ASSERT_TRUE(parsed.FromJsonString("{\"bitmap\":[1,2,3,4,5]}", -1));
    parsed.SetChunkSize(2);
    // Five entries in chunks of 2 need three chunks, the last with one entry.
    EXPECT_EQ(3u, parsed.chunkCount);
    uint8_t out[2] = {};
    // Chunk 3 starts at entry (3 - 1) * 2 = 4, which holds the 5. It comes from a picture that was
    // parsed and not appended.
    ASSERT_TRUE(parsed.GetChunk(out, 3, 2));
    EXPECT_EQ(5, out[0]);
}

TEST(BitmapModel, FlipRowsTurnsThePictureTopDown) {
    const std::vector<uint8_t> file = PictureFile();
    BitmapModel model;
    ASSERT_TRUE(model.AppendData(file.data(), file.size()));
    model.FlipRows();
    const std::vector<int>& items = model.bitmap->value->items;
    ASSERT_EQ(file.size(), items.size());
    // The first 1078 bytes, header and palette, stay where they are.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 1078, items.begin()));
    for (size_t row = 0; row < 250; ++row) {
        // Row 0 after the flip must be row 249 of the file, which starts at 1078 + 249 * 256 =
        // 64822.
        const size_t from = 1078 + (249 - row) * 256;
        ASSERT_TRUE(std::equal(file.begin() + from, file.begin() + from + 256,
                               items.begin() + 1078 + row * 256))
            << row;
    }
    // Flipping twice must give back the file byte for byte.
    model.FlipRows();
    EXPECT_TRUE(std::equal(file.begin(), file.end(), items.begin()));
}

// A file of 22 header bytes (offset and width as given) and then the pixel entries.
std::vector<uint8_t> SmallFile(uint32_t offset, uint32_t width, const std::string& pixels) {
    // 22 bytes reach just to the end of the width field at 18 to 21. The offset is written as
    // given and may point into the pixels or past the end.
    std::vector<uint8_t> file(22, 0x11);
    for (int i = 0; i < 4; ++i) {
        file[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
        file[18 + i] = static_cast<uint8_t>(width >> (8 * i));
    }
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

TEST(BitmapRows, OnlyWholeRowsInsideTheFileAreTurned) {
    // A file, and its entries from 22 on as they must be afterwards. An equal text before and
    // after means nothing may move: one row, a zero width, or an offset or width that reaches past
    // the data. The value 0xFFFFFFFF also covers sums that would wrap round in 32 bits.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string pixels;  // the entries from 22 on afterwards
    } const cases[] = {
        {"rows a, b, c", SmallFile(22, 2, "aabbcc"), "ccbbaa"},
        {"header before the offset stays", SmallFile(24, 2, "hhaabbcc"), "hhccbbaa"},
        {"partial last row stays", SmallFile(22, 2, "aabbccd"), "ccbbaad"},
        {"one row", SmallFile(22, 3, "abc"), "abc"},
        {"row longer than the data", SmallFile(22, 7, "abcdef"), "abcdef"},
        {"zero width", SmallFile(22, 0, "aabbcc"), "aabbcc"},
        {"offset at the end", SmallFile(28, 2, "aabbcc"), "aabbcc"},
        {"offset beyond the end", SmallFile(0xFFFFFFFFu, 2, "aabbcc"), "aabbcc"},
        {"huge width", SmallFile(22, 0xFFFFFFFFu, "aabbcc"), "aabbcc"},
        {"no pixels", SmallFile(22, 1, ""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards on both sides show any entry touched outside the file.
        std::vector<uint8_t> buffer(16, 0x5A);
        buffer.insert(buffer.end(), c.file.begin(), c.file.end());
        buffer.insert(buffer.end(), 16, 0x5A);
        // The function gets the address after the front guard and the size without the guards, so
        // it sees the file alone.
        FlipBitmapRows(buffer.data() + 16, c.file.size());
        EXPECT_EQ(std::vector<uint8_t>(16, 0x5A),
                  std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16));
        EXPECT_EQ(std::vector<uint8_t>(16, 0x5A),
                  std::vector<uint8_t>(buffer.end() - 16, buffer.end()));
        // The file starts at 16 behind the guard, so its 22 header bytes end at 38 and the pixels
        // follow.
        const std::vector<uint8_t> header(buffer.begin() + 16, buffer.begin() + 38);
        EXPECT_EQ(std::vector<uint8_t>(c.file.begin(), c.file.begin() + 22), header);
        EXPECT_EQ(c.pixels, std::string(buffer.begin() + 38, buffer.end() - 16));
    }
    // Too short for its header: nothing is read past it.
    for (size_t size : {0, 1, 21}) {
        auto shortFile = std::make_unique<uint8_t[]>(size + 1);
        // The extra byte stands just past the size passed in, and a write beyond that size would
        // change it.
        shortFile[size] = 0x77;
        FlipBitmapRows(shortFile.get(), size);
        EXPECT_EQ(0x77, shortFile[size]);
    }
    BitmapModel empty;
    // A model without a picture can be flipped too and stays empty.
    empty.FlipRows();
    EXPECT_TRUE(empty.bitmap->value->items.empty());
}

}  // namespace

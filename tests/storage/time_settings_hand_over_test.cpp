// Time settings hand-over: fields parked by the old main and network records and written into
// the first time record.
#include "storage/TimeSettingsHandOver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

// A main record of layout 0x4193 with day start 27000 and night start 77400 at 10319 and time
// zone 10800 at 10042 (little-endian int32), everything else 0xAA.
std::vector<uint8_t> MainRecord(int32_t day, int32_t night, int32_t zone) {
    // The offsets are not multiples of four, so the numbers are copied bytewise instead of being
    // stored through an int pointer. The night start follows the day start directly, at 10323.
    std::vector<uint8_t> r(10440, 0xAA);
    memcpy(r.data() + 10319, &day, 4);
    memcpy(r.data() + 10323, &night, 4);
    memcpy(r.data() + 10042, &zone, 4);
    return r;
}

// A network record of layout 0xB with the NTP text at 204..267.
std::vector<uint8_t> NetworkRecord(const std::string& ntp) {
    std::vector<uint8_t> r(464, 0xBB);
    // The field is cleared first so that a shorter text is followed by zeros. A text of 64 bytes
    // fills it completely and leaves no terminator; a longer one would run into the bytes behind
    // it.
    memset(r.data() + 204, 0, 64);
    memcpy(r.data() + 204, ntp.data(), ntp.size());
    return r;
}

std::vector<uint8_t> ExpectedTimeRecord(int32_t day, int32_t night, int32_t zone,
                                        const std::string& ntp, uint8_t rest) {
    // The three numbers take bytes 0 to 11 and the text 12 to 75. Bytes 76 to 79 keep the value
    // the caller's buffer had before, which is what the rest argument stands for.
    std::vector<uint8_t> r(80, rest);
    memcpy(r.data(), &day, 4);
    memcpy(r.data() + 4, &night, 4);
    memcpy(r.data() + 8, &zone, 4);
    memset(r.data() + 12, 0, 64);
    memcpy(r.data() + 12, ntp.data(), ntp.size());
    return r;
}

class TimeSettingsHandOverTest : public ::testing::Test {
protected:
    LogCapture log_;
};

TEST_F(TimeSettingsHandOverTest, BothPartsGoIntoTheFirstTimeRecord) {
    TimeSettingsHandOver handOver;
    const auto main = MainRecord(27000, 77400, 10800);
    const auto network = NetworkRecord("pool.ntp.org");
    EXPECT_EQ(1, handOver.ParkMainFields(main.data()));
    EXPECT_EQ(1, handOver.ParkTimeServer(network.data()));

    // A second pass of the old layouts keeps the first values.
    const auto otherMain = MainRecord(1, 2, 3);
    const auto otherNetwork = NetworkRecord("other");
    // Parking again returns 0 and logs an error, and the filled record below must still show 27000
    // and not 1.
    EXPECT_EQ(0, handOver.ParkMainFields(otherMain.data()));
    EXPECT_EQ(0, handOver.ParkTimeServer(otherNetwork.data()));
    EXPECT_TRUE(log_.WaitFor("[E] Correction_Settings_V00004194 already filled!!!"));
    EXPECT_TRUE(log_.WaitFor("[E] Correction_NetworkSettings_V0000000C already filled!!!"));

    std::vector<uint8_t> time(80, 0xEE);
    EXPECT_EQ(1, handOver.FillTimeRecord(time.data()));
    EXPECT_EQ(ExpectedTimeRecord(27000, 77400, 10800, "pool.ntp.org", 0xEE), time);
    EXPECT_TRUE(log_.WaitFor("[I] success Correction_TimeSettings_Initial"));
}

TEST_F(TimeSettingsHandOverTest, OnePartMissingLeavesTheDefaults) {
    const auto main = MainRecord(27000, 77400, 10800);
    const auto network = NetworkRecord("pool.ntp.org");
    for (bool withMain : {true, false}) {
        SCOPED_TRACE(withMain ? "only main" : "only network");
        // The capture lives as long as the fixture, so without this the first round's error line
        // would also appear in the second round's exact comparison.
        log_.Clear();
        // Each round needs its own object; a shared one would hold both parts by the second round
        // and the fill would succeed.
        TimeSettingsHandOver handOver;
        if (withMain) {
            handOver.ParkMainFields(main.data());
        } else {
            handOver.ParkTimeServer(network.data());
        }
        std::vector<uint8_t> time(80, 0xEE);
        EXPECT_EQ(0, handOver.FillTimeRecord(time.data()));
        EXPECT_EQ(std::vector<uint8_t>(80, 0xEE), time);
        // Comparing the full list also shows that parking a single part logs nothing.
        EXPECT_EQ(std::vector<std::string>{"[E] Correction_TimeSettings_Initial error!!!"},
                  log_.Lines());
    }
}

TEST_F(TimeSettingsHandOverTest, TimeServerTextEndsInsideItsField) {
    TimeSettingsHandOver handOver;
    const auto main = MainRecord(0, 0, 0);
    // All 64 source bytes are used, so the parked text has no terminator of its own.
    const auto network = NetworkRecord(std::string(64, 'n'));
    handOver.ParkMainFields(main.data());
    handOver.ParkTimeServer(network.data());
    std::vector<uint8_t> time(80, 0xEE);
    ASSERT_EQ(1, handOver.FillTimeRecord(time.data()));
    // The string is read up to the first zero. Getting 63 characters shows that byte 75 was made
    // zero; otherwise reading would go on into the 0xEE bytes behind the field.
    EXPECT_EQ(std::string(63, 'n'), std::string(reinterpret_cast<const char*>(time.data() + 12)));
}

// The only test that touches the program's hand-over, so it starts out empty here.
TEST_F(TimeSettingsHandOverTest, StepCallsUseTheProgramHandOver) {
    const auto main = MainRecord(100, 200, -3600);
    const auto network = NetworkRecord("ntp.local");
    std::vector<uint8_t> time(80, 0);
    EXPECT_EQ(1, Correction_Settings_V00004194(main.data()));
    // A fill with one part missing fails but must not drop that part: the call after the network
    // step succeeds with the main values parked earlier.
    EXPECT_EQ(0, Correction_TimeSettings_Initial(time.data()));
    EXPECT_EQ(1, Correction_NetworkSettings_V0000000C(network.data()));
    EXPECT_EQ(1, Correction_TimeSettings_Initial(time.data()));
    EXPECT_EQ(ExpectedTimeRecord(100, 200, -3600, "ntp.local", 0), time);
    // A successful fill does not empty the hand-over, so parking is still refused afterwards.
    EXPECT_EQ(0, Correction_Settings_V00004194(main.data()));
}

}  // namespace

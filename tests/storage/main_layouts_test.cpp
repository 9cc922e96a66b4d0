// The main settings record's migration table: the 72 layouts, the factory defaults they build,
// and stored records of older layouts carried to the current layout and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shared/versions/MainSettingsTable.h"
#include "shared/versions/VersionedSettingsModel.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsLayouts.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/MainSettingsRecord.h"
#include "tests/storage/MainLayoutFixtures.h"
#include "tests/storage/MainLayoutTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace layouts;

namespace {

// What one table entry must contain. The steps are compared as function pointers, so two entries
// with swapped steps are noticed even if their sizes agree.
struct Row {
    uint32_t version;
    uint32_t size;
    UpgradeStep upgrade;
    DowngradeStep downgrade;
};

// The same eight digits form the version number and both function names, so they must be written
// with their leading zeros: 0000417C, not 417C.
#define ROW(hex, size) \
    { 0x##hex, size, Upgrade_Settings_V##hex, Downgrade_Settings_V##hex }

// The size table of the record's layouts and the step names, entries 2 .. 72.
const Row kRows[] = {
    ROW(0000417C, 14536), ROW(0000417D, 14540), ROW(0000417E, 14540), ROW(0000417F, 14540),
    ROW(00004180, 14548), ROW(00004181, 14620), ROW(00004182, 14624), ROW(00004183, 14624),
    ROW(00004184, 14632), ROW(00004185, 14640), ROW(00004186, 16176), ROW(00004187, 16180),
    ROW(00004188, 16192), ROW(00004189, 16196), ROW(0000418A, 16228), ROW(0000418B, 16228),
    ROW(0000418C, 16232), ROW(0000418D, 16228), ROW(0000418E, 16232), ROW(0000418F, 16240),
    ROW(00004190, 16240), ROW(00004191, 16308), ROW(00004192, 16320), ROW(00004193, 16308),
    ROW(00004194, 16296), ROW(00004195, 16352), ROW(00004196, 16096), ROW(00004197, 16096),
    ROW(00004198, 16096), ROW(00004199, 16100), ROW(0000419A, 16100), ROW(0000419B, 16100),
    ROW(0000419C, 16100), ROW(0000419D, 16088), ROW(0000419E, 16088), ROW(0000419F, 16072),
    ROW(000041A0, 16072), ROW(000041A1, 16076), ROW(000041A2, 16072), ROW(000041A3, 16072),
    ROW(000041A4, 16072), ROW(000041A5, 16392), ROW(000041A6, 16392), ROW(10221221, 16396),
    ROW(10230119, 16396), ROW(10230127, 16460), ROW(10230207, 16460), ROW(10230327, 16560),
    ROW(10230419, 16560), ROW(10230516, 16560), ROW(10230529, 16560), ROW(10230622, 16564),
    ROW(10230629, 16564), ROW(10230718, 16564), ROW(10230831, 16568), ROW(10231018, 16572),
    ROW(10231123, 16572), ROW(10231221, 16584), ROW(10240130, 16584), ROW(10240226, 16596),
    ROW(10240503, 16600), ROW(10240514, 15580), ROW(10240606, 15588), ROW(10240717, 17700),
    ROW(10240723, 17704), ROW(10240906, 17736), ROW(10241004, 17736), ROW(10241007, 17900),
    ROW(10241122, 19096), ROW(10241204, 19112), ROW(10250214, 19120),
};

#undef ROW

TEST(MainSettingsTable, ListsEveryLayoutWithItsStepsSizeAndModel) {
    // Entry 0 for "no record", the first layout and the 71 rows above.
    ASSERT_EQ(MainSettingsMigrations.count, 73u);
    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    // Version 0 is the start of a chain built from nothing. It has no steps, no size and no model,
    // so code that walks the table must not call through this entry.
    const MigrationEntry& zero = entries[0];
    EXPECT_TRUE(zero.version == 0 && zero.upgrade == nullptr && zero.downgrade == nullptr &&
                zero.size == nullptr && zero.model == nullptr);

    EXPECT_EQ(entries[1].version, 0x4167u);
    // The first layout is reached by writing the defaults and not by converting a record.
    EXPECT_EQ(entries[1].upgrade, &InitialSettings_V00004167);
    EXPECT_EQ(entries[1].size(), 16372u);
    ASSERT_NE(entries[1].model, nullptr);
    // The function itself exists and returns null. A caller has to test the result as well as the
    // pointer.
    EXPECT_EQ(entries[1].model(), nullptr);

    ASSERT_EQ(std::size(kRows), 71u);
    // Row i describes entry i + 2, after the empty entry and the first layout.
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        const MigrationEntry& entry = entries[i + 2];
        SCOPED_TRACE(testing::Message() << "entry " << i + 2 << std::hex << " v" << row.version);
        EXPECT_EQ(entry.version, row.version);
        EXPECT_EQ(entry.size(), row.size);
        // The lookup by version must agree with the entry's own size function, because callers may
        // size their buffers by either.
        EXPECT_EQ(GetMigrationSize(row.version, MainSettingsMigrations), row.size);
        EXPECT_EQ(entry.upgrade, row.upgrade);
        EXPECT_EQ(entry.downgrade, row.downgrade);
        ASSERT_NE(entry.model, nullptr);
        // The caller owns the model that the entry creates; for older layouts the pointer is
        // simply null.
        std::unique_ptr<JsonObject> model(entry.model());
        // The 15 newest layouts have a model; it writes a record of its layout's size.
        if (row.version < 0x10231123) {
            EXPECT_EQ(model.get(), nullptr);
            continue;
        }
        // The table hands out the general JSON type, and the cast checks that the object can write
        // a record at all.
        auto* versioned = dynamic_cast<VersionedSettingsModel*>(model.get());
        ASSERT_NE(versioned, nullptr);
        // The buffer has exactly the size of the layout, the room a caller would give the model.
        std::vector<uint8_t> record(row.size, 0xAA);
        EXPECT_TRUE(versioned->CloneTo(record.data()));
    }
}

// Block offsets as the layout tables give them.
TEST(MainSettingsTable, BlockOffsetsMatchTheLayoutTables) {
    // Offsets as the layout documents give them, not as the structs compute them.
    using namespace MainBlock;
    // One block in one layout, with its distance in bytes from the start of the record.
    struct Check {
        uint32_t version;
        MainBlock::Id block;
        uint32_t offset;
    };
    // A block does not keep its place from layout to layout: Common starts at 7504, 8304, 9944,
    // 9948 and 9940 in the layouts listed. An offset must never be carried over from one version
    // to another.
    const Check checks[] = {
        {0x4167, Video, 1304},
        {0x4167, Common, 7504},
        {0x4167, FaceDetection, 10184},
        {0x4167, UkdAudio, 11012},
        {0x4167, Spare, 12056},
        {0x417C, Common, 8304},
        {0x417C, FtpBackup, 11660},
        {0x417C, AudioNotify, 14532},
        {0x41A6, Video, 2084},
        {0x41A6, Common, 9944},
        {0x41A6, IotCloud, 10372},
        {0x41A6, FaceDetection, 13872},
        {0x41A6, UkdAudio, 14832},
        {0x41A6, Osd, 15884},
        {0x41A6, UkdDevice, 15968},
        {0x41A6, AutoKeyCollection, 16000},
        {0x41A6, IncomingCall, 16004},
        {0x41A6, WebRtc, 16072},
        {0x10240503, Common, 9948},
        {0x10240503, NfcReader, 10840},
        {0x10240503, Display, 14768},
        {0x10240503, UkdAudio, 15016},
        {0x10240503, Osd, 16072},
        {0x10240503, UkdDevice, 16168},
        {0x10240503, UkdNotifyMode, 16204},
        {0x10240503, WebRtc, 16280},
        {0x10250214, Video, 2084},
        {0x10250214, Common, 9940},
        {0x10250214, PhotoEvents, 11428},
        {0x10250214, AppAudio, 15532},
        {0x10250214, UkdDevice, 15736},
        {0x10250214, Users, 18424},
        {0x10250214, Ble, 19104},
    };
    for (const Check& check : checks) {
        EXPECT_EQ(FindMainLayout(check.version)->Offset(check.block), check.offset)
            << std::hex << check.version << " block " << std::dec << int(check.block);
    }
}

TEST(MainSettingsTable, TimeFieldsSitWhereTheHandOverReadsThem) {
    FactoryRoot root;
    // The hand-over of 0x4194 reads day start, night start (10319) and time zone (10042) of a
    // 0x4193 record; a record built from defaults holds 07:30, 21:30 and UTC+3 there.
    Record record = Defaults(0x4193);
    // 7 * 3600 + 30 * 60 = 27000 and 21 * 3600 + 30 * 60 = 77400; the zone is 3 * 3600 = 10800
    // seconds. The offsets are fixed numbers for this one layout, so a change to a block in front
    // of them would make the reader pick up other bytes.
    EXPECT_EQ(I32(record, 10319), 27000);
    EXPECT_EQ(I32(record, 10323), 77400);
    EXPECT_EQ(I32(record, 10042), 10800);
}

// The initial step reads the factory defaults file below this root, so the root must stand before
// a test builds a record.
class MainSettingsDefaults : public ::testing::Test {
protected:
    FactoryRoot root_;
};

TEST_F(MainSettingsDefaults, InitialStepWritesTheFirstLayoutTable) {
    // Pre-filled with a byte that is not zero, so that a byte the step leaves unwritten shows up
    // in the comparison.
    Record built(16372, 0xEE);
    // There is no older record to read, hence the null source.
    EXPECT_EQ(InitialSettings_V00004167(built.data(), nullptr), 1);
    EXPECT_EQ(built, fixtures::InitialDefaults4167().data);
}

// Names, offsets and sizes of the current layout's blocks, for messages.
struct BlockName {
    // The member's name is used only in failure messages; offset and size choose the bytes to
    // compare.
    const char* name;
    size_t offset;
    size_t size;
};
// Takes place and size from the struct itself, so an entry stays right when a block grows or
// moves.
#define BLOCK(member) \
    { #member, offsetof(MainSettingsRecord, member), sizeof(MainSettingsRecord::member) }
// Only bytes of blocks listed here are compared by ExpectSameRecord. A block added to the record
// must be added here too, or its differences go unnoticed.
const BlockName kBlocks[] = {
    BLOCK(sip),
    BLOCK(system_audio),
    BLOCK(video),
    BLOCK(device_io),
    BLOCK(common),
    BLOCK(iot_cloud),
    BLOCK(wiegand_reader),
    BLOCK(nfc_reader),
    BLOCK(ftp),
    BLOCK(photo_events),
    BLOCK(syslog),
    BLOCK(ftp_updates),
    BLOCK(ftp_backup),
    BLOCK(face_detection),
    BLOCK(display),
    BLOCK(security),
    BLOCK(app_audio),
    BLOCK(audio_notify),
    BLOCK(osd),
    BLOCK(audio_rtsp),
    BLOCK(ukd_device),
    BLOCK(ukd_notify_mode),
    BLOCK(auto_key_collection_mode),
    BLOCK(door_open_any_key_mode),
    BLOCK(free_passage_mode),
    BLOCK(incoming_call),
    BLOCK(web_rtc),
    BLOCK(ports),
    BLOCK(motion_detection),
    BLOCK(users),
    BLOCK(ble_settings),
};
#undef BLOCK

// Every byte of the record equal, reported block by block with the first differing offset.
void ExpectSameRecord(const MainSettingsRecord& expected, const Record& actual) {
    // The loops below read up to the end of the struct, so a shorter record must end the function
    // here. The assertion leaves just this helper; the calling test goes on.
    ASSERT_EQ(actual.size(), sizeof(MainSettingsRecord));
    const auto* want = reinterpret_cast<const uint8_t*>(&expected);
    for (const BlockName& block : kBlocks) {
        for (size_t i = 0; i < block.size; ++i) {
            size_t at = block.offset + i;
            if (want[at] != actual[at]) {
                ADD_FAILURE() << block.name << " +" << i << ": expected " << int(want[at])
                              << ", got " << int(actual[at]);
                // One message per block is enough: after a shifted field nearly all later bytes of
                // the block would differ too. The next block is still checked.
                break;
            }
        }
    }
}

// Writes a text as the record stores it. The field's width comes from the array type, so a pointer
// cannot be passed by mistake.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
    // Records are compared byte by byte, so the bytes behind the text must be zero and not what a
    // longer text left there. The copy stops at N - 1, which keeps the last byte as terminator; a
    // longer text is cut.
    memset(field, 0, N);
    strncpy(field, text, N - 1);
}

void SetImage(VideoImageBlock& image) {
    // The values are those after the 0x419B step: a threshold of 500 gives 500 * 5 / 60 = 41, and
    // mode 1 has been inverted to 0.
    image.irThreshold = 41;
    image.irHystWidth = 85;
    image.irExposureWindow = 60;
    image.irMode = 0;
    image.irBrightness = 10;
    image.wdrEnabled = 0;
    image.wdrLevel = 450;
    image.hue = image.luma = image.contrast = image.saturation = 50;
    image.noiseReduction2D = 70;
    image.noiseReduction3D = 1;
    image.lightCompensationMode = 0;
    image.lightCompensationValue = 30;
}

void SetChannel(VideoChannelBlock& channel, int size, int fps, int bitrate, int flags) {
    channel.size = size;
    channel.fps = fps;
    channel.bitrate = bitrate;
    // One argument sets both flags. Where they differ, the caller overwrites webrtc afterwards.
    channel.sip = channel.webrtc = static_cast<uint8_t>(flags);
    channel.profile = 0;
}

// The factory-defaults table of the current layout; every other byte zero.
MainSettingsRecord FactoryRecord(const char* stunAddress) {
    MainSettingsRecord r;
    // Fields with a zero default need no line below, and any padding is zero as well, which the
    // byte comparison relies on.
    memset(&r, 0, sizeof r);
    r.sip.regTimeout = 5;
    r.sip.regCycleInterval = 60;
    r.sip.regAttemptsInCycle = 5;

    r.system_audio.volume = 15;
    // The higher of the two lines' levels: the SIP line's 5 became 8 and then 10, the handset
    // line's 3 became 7 and then 8.
    r.system_audio.mic = 10;
    r.system_audio.EchoMode = 2;
    SetText(r.system_audio.EchoParamLine, fixtures::kEchoParamLine);
    r.system_audio.SampleRate = 16000;
    r.system_audio.anr = 1;
    r.app_audio.sipVolume = 13;
    // Starts as a copy of the SIP volume; the merge step writes both from the same old field.
    r.app_audio.sipIncomingVolume = 13;
    r.app_audio.ukdVolume = 14;
    r.app_audio.sipMic = 15;
    // The handset line was 2 levels lower, 8 against 10, and the merge table gives 10 for that
    // difference. The SIP line keeps the full 15.
    r.app_audio.ukdMic = 10;
    r.app_audio.webrtcMic = 15;
    r.app_audio.sipProxyVolume = 15;
    r.app_audio.ukdEchoCompensation = 63;
    r.audio_notify.volume = 10;

    r.video.brc = 4;
    SetImage(r.video.dayTime);
    SetImage(r.video.nightTime);
    SetChannel(r.video.channels[0], 7, 2, 10, 0);
    SetChannel(r.video.channels[1], 6, 2, 6, 0);
    // The third channel is the one that the 0x4197 step sets to size 3 and the 0x41A5 step marks
    // for WebRTC.
    SetChannel(r.video.channels[2], 3, 2, 2, 1);
    r.video.snapshotChannelSize = 3;

    SetText(r.device_io.out0, fixtures::kOut0);
    SetText(r.device_io.out1, fixtures::kOut1);
    SetText(r.device_io.out2, fixtures::kOut2);
    SetText(r.device_io.beeper, fixtures::kBeeper);
    SetText(r.device_io.display, fixtures::kDisplayScript);

    CommonBlock& c = r.common;
    c.enteredNumberTimeoutSecs = 15;
    c.backlightPeriodSecs = 15;
    c.backlightDayBrightness = 6;
    c.backlightNightBrightness = 3;
    c.backlightIncreaseBrightness = 3;
    // Stored as 12 tens of seconds until 0x4183 turned both durations into seconds.
    c.ringingDurationMaxSecs = 120;
    c.callDurationMaxSecs = 120;
    c.buzzerEnabled = 1;
    c.logBufSize = 1024;
    c.discreteInputForOutsideButton = -1;
    c.dtmfCodeLen = 1;
    c.accelerometerSensitivity = 20;
    c.keepAnalogCalling = 1;
    c.ignoreEarlyMedia = 1;
    c.internalDtmfEnabled = 1;
    c.dtmfOutMode = 1;
    c.conferenceType = 1;
    c.useDifferentCallPicture = 1;

    r.wiegand_reader.typeWiegand = 26;
    r.wiegand_reader.enableSupply = 1;
    r.nfc_reader.periodReadingMs = 5000;
    r.nfc_reader.disablesl3 = 1;
    r.nfc_reader.codeLength = 3;
    SetText(r.photo_events, fixtures::kPhotoEvents);
    SetText(r.syslog.protocol, "udp");
    r.syslog.level = 6;
    r.ftp_backup.dayOfMonth = 1;

    FaceDetectionBlock& f = r.face_detection;
    f.threshold = 42;
    f.outMargin = 50;
    f.maxDimension = 500;
    f.minDimension = 50;
    f.recAreaTop = f.recAreaBottom = f.recAreaLeft = f.recAreaRight = 10;
    f.facePresenceTime = 0;
    f.livenessFrameNum = 3;
    f.frameInterval = 500;
    f.detectionMode = 0;
    f.rectImageFormat = 1;

    r.display.welcomeDisplay = 0;
    r.display.language = 1;
    SetText(r.display.adminPassword, "7190");
    r.display.changeLineTimeout = 1000;
    r.display.changeSymbolTimeout = 5;
    r.security.pwdComplexity = 0;
    r.security.pwdMinLength = 4;
    r.security.autoLogout = 15;
    SetText(r.osd.name, "QX-5050");
    r.osd.use24hClock = 1;
    r.audio_rtsp.codec = 1;
    r.audio_rtsp.mic = 15;

    // Handset line: the block of 0x418A, the range made 1..100 by 0x4190, the voltages of
    // 0x419A, the date-coded additions and all eight tables numbered from line 1.
    UkdDeviceBlock& u = r.ukd_device;
    u.mode = 1;
    u.analogLineVoltageIdle = 1022;
    u.analogLineVoltageLifted = 2214;
    u.analogLineVoltageButtonPressed = 2725;
    u.digiLineVoltageLifted = 1874;
    u.digiLineTimingsStartMs = 220;
    u.digiLineTimingsStopMs = 220;
    u.digiLineTimingsCountPulse0Us = 60;
    u.digiLineTimingsCountPulse1Us = 120;
    u.digiLineTimingsButtonPressPulseMs = 8;
    u.kkmTimingsStartMs = 300;
    u.kkmTimingsStopMs = 330;
    u.kkmTimingsCountPulse0Us = 250;
    u.kkmTimingsCountPulse1Us = 250;
    u.kkmtype = 0;
    u.ringVolume = 6;
    u.ringType = 0;
    for (int n = 1; n <= 8; ++n) {
        // Entry 0 stands for the last line of its hundred, 100 for the first table and 800 for the
        // eighth; the formula below would give it the number 100 * (n - 1).
        u.hundred[n - 1][0] = static_cast<uint16_t>(100 * n);
        for (int i = 1; i < 100; ++i) {
            u.hundred[n - 1][i] = static_cast<uint16_t>(100 * (n - 1) + 10 * (i % 10) + i / 10);
        }
    }
    for (int row = 0; row < 15; ++row) {
        for (int column = 0; column < 17; ++column) {
            // Stored row by row but numbered down the columns, 15 to a column: index 0 is 1, index
            // 1 is 16, index 17 is 2, and the last index, 254, is 15 + 240 = 255.
            u.digitHandset[17 * row + column] = static_cast<uint16_t>(row + 1 + 15 * column);
        }
    }

    r.ukd_notify_mode.repeats = 3;
    r.ukd_notify_mode.cycles = 3;
    r.auto_key_collection_mode.outputsSet = 1;
    r.door_open_any_key_mode.outputsSet = 1;
    FreePassageBlock& p = r.free_passage_mode;
    p.outputsSet = 1;
    p.startDate = 1712880000;  // 12.04.2024
    p.endDate = 1744416000;    // 12.04.2025
    p.mon = p.tue = p.wed = p.thu = p.fri = p.sat = p.sun = 1;
    // Passed in by the caller and not fixed here, since the host name is taken from the record
    // under test.
    SetText(r.web_rtc.stunAddress, stunAddress);
    r.ports.rtspPort = 554;
    r.ports.httpPort = 80;
    r.ports.httpsPort = 443;
    MotionDetectionBlock& m = r.motion_detection;
    m.minObjSizeDay = m.minObjSizeNight = 5;
    m.sensitivityDay = m.sensitivityNight = 5;
    m.areaWidth = m.areaHeight = 1;
    m.areaBitmask[0] = 1;
    r.ble_settings.button_enable = 1;
    r.ble_settings.distance.triggered_rssi = -76;
    return r;
}

// The default STUN address: "stun:" + a host name + ":19302".
std::string StunAddressOf(const Record& current) {
    // Reads the address from the record itself and checks only its form: the scheme in front, the
    // port at the end and at least one character between them. The comparison that uses the result
    // therefore says nothing about which host is the default.
    std::string stun = Text(current, offsetof(MainSettingsRecord, web_rtc), 256);
    EXPECT_EQ(stun.rfind("stun:", 0), 0u) << stun;
    EXPECT_GT(stun.size(), strlen("stun:") + strlen(":19302"));
    EXPECT_EQ(stun.substr(stun.size() - 6), ":19302") << stun;
    return stun;
}

TEST_F(MainSettingsDefaults, ChainFromNothingGivesTheFactoryTable) {
    Record current = Defaults(0x10250214);
    ExpectSameRecord(FactoryRecord(StunAddressOf(current).c_str()), current);

    // The engine walks the same table to the same record.
    Record engine(19120, 0xEE);
    // Version 0 with no data and size 0 asks the engine to build the record from nothing, starting
    // with the initial step.
    EXPECT_EQ(
        MigrateInMemory(0, 0, nullptr, 0x10250214, engine.data(), 19120, MainSettingsMigrations),
        1);
    EXPECT_EQ(engine, current);
}

TEST_F(MainSettingsDefaults, FactoryDefaultsSurviveADowngradeToTheFirstLayoutExceptLossySteps) {
    // Takes the current defaults down through the whole table. Apart from the bytes patched below,
    // the result must equal what the initial step writes.
    Record back = Walk(Defaults(0x10250214), 0x10250214, 0x4167);
    Record expected = fixtures::InitialDefaults4167().data;
    expected[1308] = 80;  // the two retired video bytes come back as the downgrade writes them
    expected[1309] = 84;
    // Microphone levels: 5 and 3 went through A and B up, then the merge of the audio blocks and
    // B', A' down: 5 -> 8 -> 10 -> 10 -> 8 -> 4; 3 -> 7 -> 8 -> (scaled) 7 -> 6 -> 0.
    PutI32(expected, 264, 4);
    // The handset level comes down through three roundings: 10 of 15 with 10 shared is 6.67,
    // rounded to 7, which 0x41A6 turns into 6 and 0x417F into 0.
    PutI32(expected, 11016, 0);
    PutText(expected, 10312, 256, "");  // the third face-detection text is gone
    PutI32(expected, 10856, 0);         // fifth value: facePresenceTime 0
    PutI32(expected, 7936, 1);          // the three common values come back as 0, 0, 1
    // Compares the whole record, so a downgrade that loses another field fails here until the loss
    // is listed above.
    EXPECT_EQ(back, expected);
}

TEST_F(MainSettingsDefaults, AdminPasswordComesFromTheFactoryDefaultsFile) {
    // The field holds 16 characters and its terminator. A value that does not fit, or none at
    // all, leaves it empty (an empty password never opens anything), with an error line.
    struct Case {
        // The case's name appears in the failure trace. Content is the complete file, and the
        // password is what the field must hold afterwards.
        const char* name;
        const char* content;  // null: no file
        const char* password;
        const char* error;  // what the error line names; null: no error line
    } cases[] = {
        {"blanks around key and value, CRLF", "# test\nother=1\n keypad_admin_password = 2468 \r\n",
         "2468", nullptr},
        {"tabs around the value", "keypad_admin_password=\t1234\t\n", "1234", nullptr},
        {"fills the field", "keypad_admin_password=1234567890123456\n", "1234567890123456",
         nullptr},
        {"blanks do not count", "keypad_admin_password=  1234567890123456 \t\n", "1234567890123456",
         nullptr},
        {"one character too long", "keypad_admin_password=12345678901234567\n", "",
         "'keypad_admin_password'"},
        {"no such key", "other=1\n#keypad_admin_password=1\n", "", "'keypad_admin_password'"},
        {"no file", nullptr, "", kFactoryDefaultsFile},
    };
    // The place below the test root where the initial step looks for the file.
    std::string path = root_.Root().Make(kFactoryDefaultsFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the previous case would otherwise still be there, and the case without a
        // file would read it.
        std::remove(path.c_str());
        if (c.content != nullptr) {
            // Binary mode keeps the "\r\n" of the first case as written. The stream is a temporary
            // that is closed at the end of the statement, so the file is complete before the step
            // reads it.
            std::ofstream(path, std::ios::binary) << c.content;
        }
        // A new capture for each case, started before the step runs, so that error lines are not
        // counted twice.
        LogCapture log;
        Record first(16372, 0xEE);
        InitialSettings_V00004167(first.data(), nullptr);
        // The password is at 10980 of the first layout, in a field of 17 bytes.
        EXPECT_EQ(Text(first, 10980, 17), c.password);
        // Checked on its own because the longest password, 16 characters, reaches right up to this
        // byte.
        EXPECT_EQ(first[10980 + 16], 0);
        std::vector<std::string> errors;
        for (const std::string& line : log.Lines()) {
            // Other log lines may appear; only errors about the factory defaults are collected.
            if (line.rfind("[E] Factory defaults", 0) == 0) {
                errors.push_back(line);
            }
        }
        if (c.error == nullptr) {
            EXPECT_EQ(errors, std::vector<std::string>{});
        } else {
            // Exactly one line is expected, and the next check reads the first element, so the
            // test has to stop here if there is none.
            ASSERT_EQ(errors.size(), 1u);
            // The line must name the cause: the key if it is missing or its value too long, the
            // file name if there is no file.
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
    }

    // The whole chain carries the trimmed value to the current layout.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "keypad_admin_password= 2468 \n";
    Record current = Defaults(0x10250214);
    EXPECT_EQ(Text(current, offsetof(MainSettingsRecord, display.adminPassword), 17), "2468");
}

// --- stored records of older layouts -----------------------------------------------------------

class MainSettingsStored : public MainSettingsDefaults {};

// The newest entry of the table, with a record of 19120 bytes.
constexpr uint32_t kCurrentVersion = 0x10250214;

// The factory record with the STUN address of the record being checked, since the steps fill in
// that address and the stored bytes of the older layouts need not contain one.
MainSettingsRecord Factory(const Record& current) {
    return FactoryRecord(StunAddressOf(current).c_str());
}

// A first-layout record: the current record is the factory one with the stored values.
void ExpectFirstLayoutCurrent(const Record& current) {
    // Starts from the defaults and overwrites what the stored record set, so fields that came into
    // being after 0x4167 are checked against their defaults at the same time.
    MainSettingsRecord r = Factory(current);
    SetText(r.sip.account0, "<sip:1001@pbx.example>;auth_pass=secret");
    // One stored volume feeds both fields when the audio blocks are merged.
    r.app_audio.sipVolume = r.app_audio.sipIncomingVolume = 9;
    r.app_audio.ukdVolume = 11;
    r.app_audio.ukdMic = 15;  // both lines at level 10: no line is turned down
    r.video.brc = 2;
    r.video.dayTime.wdrEnabled = r.video.nightTime.wdrEnabled = 1;
    SetChannel(r.video.channels[0], 7, 3, 10, 1);
    // SetChannel has set both flags; the WebRTC flag belongs to the third channel only.
    r.video.channels[0].webrtc = 0;
    r.video.channels[1].bitrate = 7;
    r.video.channels[2].bitrate = 3;
    SetText(r.device_io.out2, "void input_c_closed(){signal(3);}");
    r.common.enteredNumberTimeoutSecs = 25;
    r.common.ringingDurationMaxSecs = 90;
    r.common.callDurationMaxSecs = 1800;  // 2000 s capped
    r.common.sosButtonEnable = 1;
    SetText(r.common.sosNumber, "112");
    // Derived from the number below: "0" is a text that is not empty, so the button counts as
    // enabled.
    r.common.conciergeButtonEnable = 1;
    SetText(r.common.conciergeNumber, "0");
    r.common.logBufSize = 4096;
    SetText(r.common.dtmfCode1, "1234");
    r.common.accelerometerSensitivity = 33;
    r.iot_cloud.use_tls = 1;
    // The longest text of the old field of 128 bytes; it must arrive whole in the wider one.
    SetText(r.iot_cloud.host, std::string(127, 'h').c_str());
    r.iot_cloud.port = 8883;
    SetText(r.iot_cloud.username, "user");
    SetText(r.ftp.address, "ftp.example");
    SetText(r.ftp.user, "bob");
    SetText(r.ftp.dir, "/photos");
    SetText(r.photo_events, "{\"photoEvents\":[100]}");
    SetText(r.syslog.server, "10.0.0.9:514");
    SetText(r.syslog.protocol, "tcp");
    SetText(r.ftp_updates.file, "fw.bin");
    SetText(r.face_detection.address, "face.example");
    SetText(r.face_detection.token, "token");
    r.face_detection.threshold = 55;
    r.face_detection.detectionMode = 2;
    r.display.welcomeDisplay = 1;
    SetText(r.display.displayMessage, "Welcome");
    r.display.language = 0;
    SetText(r.display.adminPassword, "2580");
    r.security.pwdComplexity = 1;
    r.security.pwdMinLength = 8;
    ExpectSameRecord(r, current);
}

// Back down: what the lossy steps change, the rest as stored.
void FirstLayoutBack(Record& expected) {
    // The offsets are absolute positions in the first layout. The function patches a copy of the
    // stored bytes, and whatever it does not touch has to come back unchanged.
    expected[1308] = 80;
    expected[1309] = 84;
    // channel records come back as first written
    PutI32(expected, 1328, 2), PutI32(expected, 1340, 6), PutI32(expected, 1348, 2);
    expected[1356] = 0;
    // 200 tens were stored, but the value passed through the 1800 s limit on the way up.
    PutI32(expected, 7516, 180);  // 1800 s in tens
    PutI32(expected, 7654, 3);    // the time zone left the record: 10800 s
    PutI32(expected, 7936, 1);
    PutI32(expected, 268, 0);  // VQEMode: both audio blocks are copies of the merged one
    PutI32(expected, 264, 4);  // 10, 10 -> scaled 10 -> B' 8 -> A' 4
    // The same three roundings as for the SIP line, because both lines had level 10.
    PutI32(expected, 11016, 4);
    PutText(expected, 10312, 256, "");
    PutI32(expected, 10856, 0);
}

// Expectation for the 0x418A record. That layout already lies behind the 0x417F and 0x4183 steps,
// so its microphone levels are converted once and its durations are already in seconds.
void ExpectCounterCodedCurrent(const Record& current) {
    MainSettingsRecord r = Factory(current);
    SetText(r.sip.account0, "<sip:7@pbx>");
    SetText(r.sip.account1, "<sip:8@pbx>");
    r.sip.regTimeout = 30;
    r.sip.regCycleInterval = 120;
    r.sip.regAttemptsInCycle = 4;
    // Only the handset line has its echo canceller off: the merged block is the SIP line's.
    SystemAudioBlock& a = r.system_audio;
    // The higher of the two converted levels; the handset line reached only 3.
    a.mic = 6;  // 5 through B
    a.VQEMode = 2;
    a.EchoMode = 1;
    a.AutoMicGain = 1;
    SetText(a.EchoParamLine, "{\"s8CngMode\":0}");
    a.SampleRate = 8000;
    // Stored once for the SIP line and copied to the incoming volume by the merge.
    r.app_audio.sipVolume = r.app_audio.sipIncomingVolume = 7;
    r.app_audio.ukdVolume = 9;
    r.app_audio.ukdMic = 7;  // levels 6 and 3: table[3]

    r.video.brc = 2;
    // Both image sets are expected to carry the same stored values, so one loop fills them. Fields
    // not named here keep the defaults from SetImage.
    for (VideoImageBlock* image : {&r.video.dayTime, &r.video.nightTime}) {
        image->irThreshold = 50;  // 600 * 5 / 60
        image->irHystWidth = 70;
        image->irExposureWindow = 5;
        image->irMode = 1;
        image->irBrightness = 7;
        image->wdrEnabled = 1;
        image->wdrLevel = 300;
        image->hue = 40, image->luma = 41, image->contrast = 42, image->saturation = 43;
        image->gammaMode = 2;
        image->noiseReduction2D = 60;
    }
    SetChannel(r.video.channels[0], 6, 3, 8, 1);
    r.video.channels[0].webrtc = 0;
    SetChannel(r.video.channels[1], 5, 4, 4, 0);
    // The size is 3 in any case, because the 0x4197 step writes it over the stored one.
    SetChannel(r.video.channels[2], 3, 1, 2, 0);
    // Set by the 0x41A5 step for this channel, independent of its sip flag, which is off here.
    r.video.channels[2].webrtc = 1;
    r.video.snapshotChannelSize = 5;
    // The 0x10241007 step moves the sizes out of the video block and divides them by 20.
    r.motion_detection.minObjSizeDay = r.motion_detection.minObjSizeNight = 20;  // 400 / 20

    SetText(r.device_io.out0, "void a(){}");
    SetText(r.device_io.out1, "void b(){}");
    SetText(r.device_io.out2, "void c(){}");
    SetText(r.device_io.beeper, "void d(){}");
    SetText(r.device_io.display, "void e(){}");

    CommonBlock& c = r.common;
    c.enteredNumberTimeoutSecs = 20;
    c.backlightPeriodSecs = 25;
    c.lightSensorModeEnable = 1;
    c.backlightDayBrightness = 7;
    c.backlightNightBrightness = 2;
    c.backlightIncreaseBrightness = 4;
    c.ringingDurationMaxSecs = 90;
    c.callDurationMaxSecs = 600;
    c.sosButtonEnable = 1;
    SetText(c.sosNumber, "112");
    // Not stored in the old layout but set by the last step, because the number is not empty.
    c.conciergeButtonEnable = 1;
    SetText(c.conciergeNumber, "200");
    c.buzzerEnabled = 0;
    c.logBufSize = 2048;
    c.discreteInputForOutsideButton = 1;
    SetText(c.outsideButtonNumber, "300");
    c.dtmfCodeLen = 4;
    SetText(c.dtmfCode1, "1234");
    SetText(c.dtmfCode2, "5678");
    SetText(c.dtmfCode3, "9999");
    c.accelerometerSensitivity = 30;
    c.onvifEnabled = 1;
    r.incoming_call.proxyToUkd = 1;

    r.iot_cloud.use_tls = 1;
    SetText(r.iot_cloud.host, "iot.example");
    r.iot_cloud.port = 8883;
    SetText(r.iot_cloud.username, "u");
    SetText(r.iot_cloud.password, "p");
    r.wiegand_reader.typeWiegand = 34;
    r.wiegand_reader.muteNotifications = 1;
    r.nfc_reader.periodReadingMs = 3000;
    r.nfc_reader.disablesl3 = 0;
    r.nfc_reader.codeLength = 7;
    SetText(r.ftp.address, "ftp.example");
    SetText(r.ftp.user, "bob");
    SetText(r.ftp.password, "pw");
    SetText(r.ftp.dir, "/photos");
    SetText(r.photo_events, "{\"photoEvents\":[100]}");
    SetText(r.syslog.server, "10.0.0.1:514");
    SetText(r.syslog.protocol, "tcp");
    SetText(r.ftp_updates.address, "upd.example");
    SetText(r.ftp_updates.file, "fw.bin");
    SetText(r.ftp_backup.address, "bak.example");
    r.ftp_backup.recurrenceMode = 2;
    r.ftp_backup.wed = 1;
    r.ftp_backup.hours = 3;
    r.ftp_backup.minutes = 15;
    r.ftp_backup.dayOfMonth = 28;
    FaceDetectionBlock& f = r.face_detection;
    SetText(f.address, "face.example");
    SetText(f.reservedAddress, "r");
    SetText(f.token, "tok");
    f.threshold = 60, f.outMargin = 40, f.maxDimension = 400, f.minDimension = 40;
    f.livenessFrameNum = 5, f.frameInterval = 250, f.detectionMode = 2;
    r.display.welcomeDisplay = 1;
    SetText(r.display.displayMessage, "Hello");
    r.display.language = 0;
    SetText(r.display.adminPassword, "4321");
    r.security.pwdComplexity = 1;
    r.security.pwdMinLength = 8;
    r.security.autoLogout = 30;
    r.audio_notify.volume = 4;
    r.osd.showDateTime = r.osd.showName = 1;
    SetText(r.osd.name, "Porch");
    r.audio_rtsp.codec = 5;  // G711u at 16 kHz
    UkdDeviceBlock& u = r.ukd_device;
    u.mode = 2;
    u.digiLineTimingsStartMs = 111;
    u.digiLineTimingsStopMs = 112;
    u.digiLineTimingsCountPulse0Us = 61;
    u.digiLineTimingsCountPulse1Us = 121;
    u.digiLineTimingsButtonPressPulseMs = 9;
    u.kkmTimingsStartMs = 301;
    u.kkmTimingsStopMs = 331;
    u.kkmTimingsCountPulse0Us = 251;
    u.kkmTimingsCountPulse1Us = 252;
    ExpectSameRecord(r, current);
}

void CounterCodedBack(Record& expected) {
    // The positions are block offsets of the 0x418A layout plus a field offset, so they are valid
    // for this version only.
    PutI32(expected, 15064 + 12, 1);      // handset audio block: a copy of the merged block
    PutI32(expected, 2084 + 12, 5);       // irExposureWindow 3 became 5
    PutI32(expected, 2084 + 78, 3);       // channel 3 size
    PutI32(expected, 9864 + 20, 3);       // the retired common value
    PutI32(expected, 9864 + 154, 10800);  // time zone, day and night start left the record
    // Hours and minutes as separate bytes. The times are no longer in the current record, so the
    // downgrade can only write the defaults 07:30 and 21:30.
    expected[9864 + 432] = 7, expected[9864 + 433] = 30;
    expected[9864 + 436] = 21, expected[9864 + 437] = 30;
    PutI32(expected, 9864 + 440, 0), PutI32(expected, 9864 + 444, 0),
        PutI32(expected, 9864 + 448, 1);
    PutI32(expected, 10316 + 392, 100), PutI32(expected, 10316 + 396, 1000);
    PutI32(expected, 10316 + 400, 50);
    PutText(expected, 13832 + 512, 256, "");
    const int faceValues[10] = {10, 10, 10, 10, 0, 30, 300, 10000, 3, 0};
    // The ten values lie in two groups of five, at +1040 and +1072. The 12 bytes between the
    // groups must come back as stored.
    for (int i = 0; i < 5; ++i) {
        PutI32(expected, 13832 + 1040 + 4 * i, faceValues[i]);
        PutI32(expected, 13832 + 1072 + 4 * i, faceValues[5 + i]);
    }
    PutI32(expected, 16116 + 68, 0);  // osd value replaced by dateFormat
    PutU16(expected, 16196 + 1, 1);   // digital line: first 1, last 255
    PutU16(expected, 16196 + 3, 255);
    const uint16_t voltages[4] = {1022, 2214, 2725, 1874};
    // Four 16-bit voltages follow the first and last line, at +5, +7, +9 and +11. The stored ones
    // were replaced on the way up, so the default values come back.
    for (int i = 0; i < 4; ++i) {
        PutU16(expected, 16196 + 5 + 2 * i, voltages[i]);
    }
}

void ExpectEarlyDateCodedCurrent(const Record& current) {
    // Views the bytes as the current layout; this holds only for a record of the full current
    // size. The unary plus in the checks makes a plain value of a field: the test macros take
    // references, which cannot bind to a member of a packed struct, and a byte would be printed as
    // a character.
    const MainSettingsRecord* r = reinterpret_cast<const MainSettingsRecord*>(current.data());

    EXPECT_EQ(+r->sip.account0[0], 0);  // "undef"
    EXPECT_EQ(+r->system_audio.volume, 15);
    EXPECT_EQ(+r->system_audio.mic, 10);
    EXPECT_EQ(+r->app_audio.sipMic, 15);
    EXPECT_EQ(+r->app_audio.ukdMic, 3);  // levels 10 and 4: table[6]
    EXPECT_EQ(+r->app_audio.webrtcMic, 15);
    EXPECT_EQ(+r->app_audio.sipVolume, 12);
    EXPECT_EQ(+r->app_audio.ukdVolume, 6);
    EXPECT_EQ(+r->motion_detection.minObjSizeDay, 15);    // 300 / 20
    // Day and night are checked separately, since just one of them hits the limit.
    EXPECT_EQ(+r->motion_detection.minObjSizeNight, 90);  // 2000 / 20, at most 90
    EXPECT_EQ(+r->video.channels[0].size, 7);
    EXPECT_EQ(+r->video.channels[0].webrtc, 1);
    EXPECT_EQ(+r->video.snapshotChannelSize, 4);
    EXPECT_EQ(+r->common.keepAnalogCalling, 1);
    EXPECT_EQ(+r->common.ignoreEarlyMedia, 0);  // the audio-notify flag was set
    // No concierge number was stored, so the derived flag stays off.
    EXPECT_EQ(+r->common.conciergeButtonEnable, 0);
    EXPECT_EQ(std::string(r->display.displayMessage), std::string(100, 'm'));
    EXPECT_EQ(std::string(r->display.adminPassword), "0000");
    EXPECT_EQ(+r->audio_notify.volume, 12);
    EXPECT_EQ(std::string(r->osd.name).size(), 60u);
    EXPECT_EQ(+r->osd.dateFormat, 2);
    EXPECT_EQ(+r->osd.use24hClock, 1);
    EXPECT_EQ(+r->audio_rtsp.codec, 4);  // G711a at 16 kHz
    EXPECT_EQ(+r->ukd_device.mode, 1);
    EXPECT_EQ(+r->ukd_device.kkmtype, 0);  // discarded by 0x10230516
    // The stored first line is 101, so the first entry of table 1 is 100 + 100. Model 0 fills all
    // eight tables, and the eighth starts with 100 + 800 = 900.
    EXPECT_EQ(+r->ukd_device.hundred[0][0], 200);
    EXPECT_EQ(+r->ukd_device.hundred[7][0], 900);
    EXPECT_EQ(+r->auto_key_collection_mode.active, 1);
    EXPECT_EQ(+r->auto_key_collection_mode.outputsSet, 3);
    EXPECT_EQ(+r->incoming_call.proxyToUkd, 1);
    EXPECT_EQ(std::string(r->incoming_call.ownNumber), "55");
    EXPECT_EQ(std::string(r->web_rtc.stunAddress), "stun:stun.example:3478");
    EXPECT_EQ(std::string(r->web_rtc.stunUsername), "su");
}

void EarlyDateCodedBack(Record& expected) {
    using namespace fixtures::v10221221;
    // Emptying "undef" clears its first byte. The letters behind it are still expected as stored,
    // which matters because the test compares whole records and not texts.
    expected[kSip] = 0;
    PutI32(expected, kUkdAudio + 4, 2);        // round(3 / 15 * 10)
    // 2000 was limited to 90 on the way up.
    PutI32(expected, kVideo + 60 + 50, 1800);  // 90 * 20
    PutU16(expected, kUkd + 3, 900);           // eight hundreds from line 101
    // The model was dropped on the way up and cannot be restored.
    expected[kUkd + 31] = 0;
    PutI32(expected, kCommon + 20, 3);
}

// Expectation for a record just one step behind the current layout. Nearly everything is carried
// over; the concierge flag is the value derived in that step.
void ExpectLastDateCodedCurrent(const Record& current) {
    const MainSettingsRecord* r = reinterpret_cast<const MainSettingsRecord*>(current.data());

    EXPECT_EQ(+r->common.enteredNumberTimeoutSecs, 30);
    EXPECT_EQ(std::string(r->common.sosNumber), "911");
    // On because the number "101" is not empty.
    EXPECT_EQ(+r->common.conciergeButtonEnable, 1);
    EXPECT_EQ(std::string(r->common.conciergeNumber), "101");
    EXPECT_EQ(+r->common.buzzerEnabled, 1);
    EXPECT_EQ(+r->common.logBufSize, 512);
    EXPECT_EQ(std::string(r->common.dtmfOutCode), "*9");
    // The mode arrives unchanged; it is the way back that cannot express it, see
    // LastDateCodedBack.
    EXPECT_EQ(+r->common.dtmfOutMode, 2);
    EXPECT_EQ(+r->common.conferenceType, 3);
    EXPECT_EQ(+r->common.outputsSet, 5);
    EXPECT_EQ(+r->common.useDifferentCallPicture, 1);
    EXPECT_EQ(+r->common.useGateMode, 0);
    EXPECT_EQ(+r->wiegand_reader.muteNotifications, 1);
    EXPECT_EQ(+r->wiegand_reader.enableSupply, 1);
    EXPECT_EQ(+r->wiegand_reader.ledMode, 0);
    EXPECT_EQ(+r->nfc_reader.periodReadingMs, 1500u);
    EXPECT_EQ(+r->nfc_reader.useUidLength, 1);
    EXPECT_EQ(std::string(r->face_detection.request), "GET /detect");
    EXPECT_EQ(+r->face_detection.threshold, 77);
    EXPECT_EQ(+r->display.changeSymbolTimeout, 9u);
    EXPECT_EQ(std::string(r->display.adminPassword), "1111");
    EXPECT_EQ(+r->app_audio.sipMic, 12);
    EXPECT_EQ(std::string(r->osd.name), "Gate");
    EXPECT_EQ(+r->osd.priorityRow, 1);
    EXPECT_EQ(+r->ukd_device.kkmtype, 3);
    EXPECT_EQ(+r->ukd_device.hundred[0][99], 1099);
    // The last of the 255 entries, which shows that the table has been copied to its end.
    EXPECT_EQ(+r->ukd_device.digitHandset[254], 255);
    EXPECT_EQ(+r->free_passage_mode.startDate, 1700000000u);
    EXPECT_EQ(+r->ports.httpsPort, 8443);
    EXPECT_EQ(+r->motion_detection.areaBitmask[0], 0xFF);
    EXPECT_EQ(std::string(r->users[0].name), "admin");
    EXPECT_EQ(+r->users[0].rights, 7u);
    // A late slot of the user list as well as the first one, so that a copy of only part of the
    // list is noticed.
    EXPECT_EQ(std::string(r->users[9].name), "last");
    EXPECT_EQ(+r->ble_settings.distance.triggered_rssi, -60);
    EXPECT_EQ(+r->ble_settings.reverse_data_order_uid, 1);
}

void LastDateCodedBack(Record& expected) {
    using namespace fixtures::v10241204;
    expected[kCommon + 490] = 1;  // dtmfOutMode "Inband" is unknown to the older layout
}

// Stored records of older layouts, each walked to the current layout and back, by the steps one
// at a time and by the migration engine.
TEST_F(MainSettingsStored, StoredRecordsReachTheCurrentLayoutAndBack) {
    // To cover another stored layout, add its fixture, a check of the upgraded record and a
    // function that patches the expected bytes for the way back.
    const struct {
        const char* name;
        fixtures::Bytes (*stored)();
        uint32_t version;
        void (*expectCurrent)(const Record& current);
        void (*back)(Record& expected);  // what the walk back changes in the stored bytes
    } cases[] = {
        {"first layout", fixtures::Used4167, 0x4167, ExpectFirstLayoutCurrent, FirstLayoutBack},
        {"counter-coded", fixtures::Used418A, 0x418A, ExpectCounterCodedCurrent, CounterCodedBack},
        {"early date-coded", fixtures::Used10221221, 0x10221221, ExpectEarlyDateCodedCurrent,
         EarlyDateCodedBack},
        {"last date-coded", fixtures::Used10241204, 0x10241204, ExpectLastDateCodedCurrent,
         LastDateCodedBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied out of the fixture, so it stays unchanged and can serve as the base of the
        // expected result below.
        const Record stored = c.stored().data;
        const Record current = Walk(stored, c.version, kCurrentVersion);
        c.expectCurrent(current);

        const Record back = Walk(current, kCurrentVersion, c.version);
        // Starts as the stored bytes; only the losses named by the case are patched in. A
        // difference that is not listed there fails the comparison.
        Record expected = stored;
        c.back(expected);
        EXPECT_EQ(back, expected);

        // The engine gives the same results.
        const auto size = [](const Record& record) { return static_cast<uint32_t>(record.size()); };
        // Has the size of the target layout, which is also what the engine is told.
        Record engine(current.size());
        EXPECT_EQ(MigrateInMemory(c.version, size(stored), stored.data(), kCurrentVersion,
                                  engine.data(), size(engine), MainSettingsMigrations),
                  1);
        EXPECT_EQ(engine, current);
        Record engineBack(stored.size());
        EXPECT_EQ(MigrateInMemory(kCurrentVersion, size(current), current.data(), c.version,
                                  engineBack.data(), size(engineBack), MainSettingsMigrations),
                  1);
        // Compared with the result of the single steps and not with the expected bytes, so a
        // difference here points to the engine and not to a step.
        EXPECT_EQ(engineBack, back);
    }
}

// Damaged records: every step stays inside its two layouts, terminates the texts it converts,
// and still writes its whole target.
TEST_F(MainSettingsStored, EveryStepCopesWithARecordOfAllOnes) {
    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    // Starts at 2: a step needs the entry before it as source or target, and entry 1 has only the
    // empty entry in front of it.
    for (uint32_t i = 2; i < MainSettingsMigrations.count; ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << entries[i].version);
        // Each buffer is exactly as long as its layout. All bytes are 0xFF, so no text has a
        // terminator and 32-bit numbers read as -1.
        Record older(entries[i - 1].size(), 0xFF);
        Record newer(entries[i].size(), 0xFF);
        Record built(entries[i].size(), 0xA5);
        // Mind the argument order: the newer record comes first in both directions, so it is the
        // target of an upgrade and the source of a downgrade.
        EXPECT_EQ(entries[i].upgrade(built.data(), older.data()), 1);
        Record builtBack(entries[i - 1].size(), 0xA5);
        EXPECT_EQ(entries[i].downgrade(newer.data(), builtBack.data()), 1);
    }
    // The damaged first-layout record must also pass through the whole chain, where each step
    // works on what the one before has written.
    Record current = Walk(Record(16372, 0xFF), 0x4167, 0x10250214);
    const MainSettingsRecord* r = reinterpret_cast<const MainSettingsRecord*>(current.data());
    // The old account field is 256 bytes wide and has no terminator here, so all 256 bytes become
    // the text, closed within the new field of 513. A step that read past the field would give a
    // longer text.
    EXPECT_EQ(strnlen(r->sip.account0, 513), 256u);
    // The same for the message, whose old field had 101 bytes and whose new one has 201.
    EXPECT_EQ(strnlen(r->display.displayMessage, 201), 101u);
}

}  // namespace

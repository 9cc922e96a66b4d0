// Layout steps of the main settings record between the counter-coded layouts 0x4167 .. 0x41A6.
// In-block offsets are those of the source layout unless a comment says otherwise.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "storage/MainSettingsLayoutStep.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/TimeSettingsHandOver.h"

using namespace MainBlock;

namespace {

// The display script that 0x4186 puts into the fifth script slot.
const char kDisplayScript[] =
    "void input_a_closed(){print(\"Дверь\nоткрыта\");wait(3000);print(\"\");}";
// The size holds only while the literal is stored as UTF-8, where its twelve Cyrillic letters take
// two bytes each; another character set would change the bytes written into the record.
static_assert(sizeof(kDisplayScript) == 80, "79 bytes and the zero");
// The display script that 0x41A4 empties and its downgrade puts back.
const char kUnlockDisplayScript[] = "void unlock_command(){wait(3000);print(\"\");}";
// The 0x41A4 upgrade compares all 45 bytes, so a changed character here would stop it from
// recognising the script in stored records.
static_assert(sizeof(kUnlockDisplayScript) == 45, "44 characters and the zero");

const char kDefaultStunAddress[] = "stun:stun.l.google.com:19302";

// Saturates instead of wrapping: callers compute in 64 bits and narrow here, so a threshold of
// 200000000 times 12 ends at INT32_MAX and not at a negative number.
int32_t Clamped(int64_t value) {
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Microphone level conversions, single precision in the order of the formulas.
int32_t TruncatedLevel(float g) {
    if (g < 0.0f) {
        return 0;
    }
    if (g > 15.0f) {
        return 15;
    }
    return static_cast<int32_t>(g);
}

int32_t RoundedLevel(float g) {
    if (g < 0.0f) {
        return 0;
    }
    if (g > 15.0f) {
        return 15;
    }
    return static_cast<int32_t>(std::lround(g));
}

// Reads the level as a point on the scale 10..56 and finds that point's level on -16..56: 8 gives
// 24.53 + 26 = 50.53, times 15 / 72 = 10.53, cut to 10. 0 becomes 5 and 15 stays 15.
int32_t LevelA(int32_t m) {
    return TruncatedLevel(((static_cast<float>(m) * 46 / 15 + 10) + 16) * 15 / 72);
}
// Inverse formula of LevelA, but truncating twice loses a little: 8 went up as 10 and returns as 7
// (48 - 26 = 22, times 15 / 46 = 7.17). Levels 0 to 5 land below zero and become 0.
int32_t LevelAReverse(int32_t m) {
    return TruncatedLevel(((static_cast<float>(m) * 72 / 15 - 16) - 10) * 15 / 46);
}
// Goes from the scale -16..56 to -10..39 and rounds: 10 gives 42 * 15 / 49 = 12.86, so 13. Levels
// 0 and 1 fall below the new scale and become 0; 12 and up lie above it and become 15.
int32_t LevelB(int32_t m) {
    return RoundedLevel(((static_cast<float>(m) * 72 / 15 - 16) + 10) * 15 / 49);
}
// Levels 1 to 11 survive the round trip through LevelB. Those it pushed to 15 all return as 11 (55
// * 15 / 72 = 11.46), and 0 returns as 1.
int32_t LevelBReverse(int32_t m) {
    return RoundedLevel(((static_cast<float>(m) * 49 / 15 - 10) + 16) * 15 / 72);
}

// The level is a signed 32-bit value at offset 4 of both audio blocks. It changes its scale but
// not its size, so nothing around it moves.
void ConvertMics(LayoutStep& s, int32_t (*convert)(int32_t)) {
    for (MainBlock::Id audio : {SipAudio, UkdAudio}) {
        s.Set32(audio, 4, static_cast<uint32_t>(convert(s.SrcInt(audio, 4))));
    }
}

}  // namespace

// Rebuilds the record block by block. Each chain builds its target block from front to back, so
// the order of the calls is the byte order of the target, and a call added or left out shifts what
// follows. Fields with no source get their defaults here.
int Upgrade_Settings_V0000417C(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4167, 0x417C>(prev, dst);
    s.Block(Sip).Text(256, 513).Skip(4).Zero(513).Put16(5).Put16(60).Put16(5).Zero(4);

    // Old video: brc, bytes at +4 and +5, wdrEnabled +6, spare +7, values at +8..+16, then the
    // channel records 3 (+20), 2 (+32), 1 (+44) as {fps, bitrate, sip, pad 3}.
    Splice& video = s.Block(Video);
    video.Copy(4).Put32(500).Put32(85).Put32(
        60);                                   // brc, irThreshold, irHystWidth, irExposureWindow
    video.From(6).Copy(1).Put32(450).Zero(3);  // wdrEnabled, wdrLevel
    video.From(7).Copy(1);                     // spare image byte
    video.Put8(50).Put8(50).Put8(50).Put8(50).Put8(70);  // hue, luma, contrast, saturation, 2D
    // The source keeps its channels in the order 3, 2, 1 and the target wants 1, 2, 3, hence the
    // falling From offsets. Each record gains a leading 32-bit size; the 9 copied bytes are fps,
    // bitrate and the sip flag (4 + 4 + 1).
    video.Put32(7).From(44).Copy(9).Zero(3);
    video.Put32(6).From(32).Copy(9).Zero(3);
    video.Put32(3).From(20).Copy(9).Zero(3);
    video.Zero(2);

    Splice& common = s.Block(Common);
    common.Copy(150);                         // through buzzerEnabled
    // The unsigned product wraps, which still gives the right two's complement value for a
    // negative zone: -5 becomes -18000.
    common.Put32(common.Take32() * 3600u);    // timezone: hours become seconds
    common.Copy(72).Put32(1);                 // logBufSize .. outsideButtonNumber, dtmfCodeLen
    common.Copy(192).Skip(1).Copy(4);         // DTMF codes, accelerometerSensitivity
    // 150 + 4 + 72 + 4 + 192 + 4 = 426 bytes come before these, so the second zero is byte 427,
    // which the 0x417E upgrade turns into proxyToUkd.
    common.Put8(0).Put8(0).Skip(1).Copy(12);  // onvifEnabled, spare, three values

    s.Block(IotCloud).Copy(1).Text(128, 256).Copy(4).Text(64, 64).Text(64, 64).Skip(3).Zero(3).Copy(
        12);
    s.Block(Ftp).Text(64, 256).Text(32, 32).Text(32, 32).Text(256, 256);
    s.Block(PhotoEvents).Text(1024, 1024);
    s.Block(Syslog).Text(96, 256).Copy(4);
    s.Block(FtpUpdates).Text(64, 256).Text(32, 32).Text(32, 32).Text(256, 256).Text(64, 64);
    s.Block(FtpBackup).Zero(576).Put32(0).Zero(7).Zero(2).Zero(3).Put32(1);  // dayOfMonth 1
    s.Block(FaceDetection).Text(64, 256).Text(64, 256).Text(256, 256).Text(256, 256).Copy(48);
    s.Block(FaceDetection).Put32(30).Put32(300).Put32(10000).Put32(3).Put32(1);
    s.Block(AudioNotify).Put32(10);
    return s.Finish();
}

// Cannot carry everything back: texts go into smaller fields (513 to 256, 256 to 128, 96 or 64),
// and source fields that 0x4167 has no place for are skipped.
int Downgrade_Settings_V0000417C(const void* src, void* dst) {
    LayoutStep s = MainStep<0x417C, 0x4167>(src, dst);
    s.Block(Sip).Text(513, 256).Zero(4).SkipRest();

    Splice& video = s.Block(Video);
    video.Copy(4).Put8(80).Put8(84);           // brc, the two retired bytes
    video.From(16).Copy(1).From(24).Copy(1);   // wdrEnabled, spare image byte
    // From here on the block is written from constants. The channels' stored sizes, frame rates,
    // bitrates and sip flags are not read, so they do not survive this downgrade.
    video.Put32(2).Put32(1).Put8(0).Zero(3);   // retired values
    video.Put32(2).Put32(2).Put8(1).Zero(3);   // channel 3 as first written
    video.Put32(2).Put32(6).Put8(0).Zero(3);   // channel 2
    video.Put32(2).Put32(10).Put8(0).Zero(3);  // channel 1

    Splice& common = s.Block(Common);
    common.Copy(150);
    // The signed cast has to come before the division, or a negative zone would be divided as a
    // huge unsigned number. The result is cut toward zero: 19800 (5.5 hours) becomes 5.
    common.Put32(static_cast<uint32_t>(static_cast<int32_t>(common.Take32()) / 3600));
    common.Copy(72).Skip(4).Copy(192).Put8(1).Copy(4);  // .. codes, retired byte, accelerometer
    common.Put8(0).Skip(2).Copy(12);  // retired byte; onvifEnabled and spare dropped; three values

    s.Block(IotCloud).Copy(1).Text(256, 128).Copy(4).Text(64, 64).Text(64, 64).Skip(3).Zero(3).Copy(
        12);
    s.Block(Ftp).Text(256, 64).Text(32, 32).Text(32, 32).Text(256, 256);
    s.Block(PhotoEvents).Text(1024, 1024);
    s.Block(Syslog).Text(256, 96).Copy(4);
    s.Block(FtpUpdates).Text(256, 64).Text(32, 32).Text(32, 32).Text(256, 256).Text(64, 64);
    s.Block(FaceDetection)
        .Text(256, 64)
        .Text(256, 64)
        .Text(256, 256)
        .Text(256, 256)
        .Copy(48)
        .SkipRest();
    s.Block(Spare).Zero(MainLayoutOf<0x4167>().blocks[Spare]);
    return s.Finish();
}

int Upgrade_Settings_V0000417D(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x417C, 0x417D>(prev, dst);
    // Four bytes inserted at 29 move all later video fields. Each step counts in the layout it
    // reads, so the same field turns up at different offsets from step to step.
    s.Block(Video).CopyTo(29).Put32(0).Rest();  // gammaMode before noiseReduction2D
    return s.Finish();
}

int Downgrade_Settings_V0000417D(const void* src, void* dst) {
    LayoutStep s = MainStep<0x417D, 0x417C>(src, dst);
    s.Block(Video).CopyTo(29).Skip(4).Rest();
    return s.Finish();
}

int Upgrade_Settings_V0000417E(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x417D, 0x417E>(prev, dst);
    s.Set8(Common, 427, 0);  // proxyToUkd
    return s.Finish();
}

int Downgrade_Settings_V0000417E(const void* src, void* dst) {
    LayoutStep s = MainStep<0x417E, 0x417D>(src, dst);
    s.Set8(Common, 427, 0);
    return s.Finish();
}

int Upgrade_Settings_V0000417F(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x417E, 0x417F>(prev, dst);
    ConvertMics(s, LevelA);
    return s.Finish();
}

int Downgrade_Settings_V0000417F(const void* src, void* dst) {
    LayoutStep s = MainStep<0x417F, 0x417E>(src, dst);
    ConvertMics(s, LevelAReverse);
    return s.Finish();
}

int Upgrade_Settings_V00004180(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x417F, 0x4180>(prev, dst);
    s.Block(Video).CopyTo(16).Put8(1).Put32(10).Zero(3).Rest();  // irMode, irBrightness
    return s.Finish();
}

int Downgrade_Settings_V00004180(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4180, 0x417F>(src, dst);
    s.Block(Video).CopyTo(16).Skip(8).Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004181(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4180, 0x4181>(prev, dst);
    s.Block(Osd).Put8(0).Put8(0).PutText("QX-5050", 64).Zero(2).Put32(0);
    return s.Finish();
}

int Downgrade_Settings_V00004181(const void* src, void* dst) {
    return MainStep<0x4181, 0x4180>(src, dst).Finish();
}

int Upgrade_Settings_V00004182(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4181, 0x4182>(prev, dst);
    s.Block(WiegandReader).Copy(4).Put8(0).Zero(3);  // muteNotifications
    return s.Finish();
}

int Downgrade_Settings_V00004182(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4182, 0x4181>(src, dst);
    s.Block(WiegandReader).Copy(4).SkipRest();
    return s.Finish();
}

namespace {

// Stored tens of seconds become seconds, at most 1800: 60 gives 600, while 200 gives 1800 instead
// of 2000. The 64-bit product keeps a huge stored value from overflowing before the cap.
int32_t DurationTimesTen(int32_t tens) {
    int64_t seconds = static_cast<int64_t>(tens) * 10;
    return Clamped(seconds > 1800 ? 1800 : seconds);
}

}  // namespace

int Upgrade_Settings_V00004183(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4182, 0x4183>(prev, dst);
    // These offsets hold for the layouts of this step: 0x4188 inserts four bytes at 8 and pushes
    // both durations to 12 and 16.
    for (uint32_t offset : {8u, 12u}) {  // ringingDurationMaxSecs, callDurationMaxSecs
        s.Set32(Common, offset, static_cast<uint32_t>(DurationTimesTen(s.SrcInt(Common, offset))));
    }
    return s.Finish();
}

int Downgrade_Settings_V00004183(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4183, 0x4182>(src, dst);
    for (uint32_t offset : {8u, 12u}) {
        s.Set32(Common, offset, static_cast<uint32_t>(s.SrcInt(Common, offset) / 10));
    }
    return s.Finish();
}

int Upgrade_Settings_V00004184(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4183, 0x4184>(prev, dst);
    for (MainBlock::Id audio : {SipAudio, UkdAudio}) {
        s.Block(audio).CopyTo(1041).Put32(16000).Rest();  // SampleRate
    }
    return s.Finish();
}

int Downgrade_Settings_V00004184(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4184, 0x4183>(src, dst);
    for (MainBlock::Id audio : {SipAudio, UkdAudio}) {
        s.Block(audio).CopyTo(1041).Skip(4).Rest();
    }
    return s.Finish();
}

int Upgrade_Settings_V00004185(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4184, 0x4185>(prev, dst);
    s.Block(AudioRtsp).Put32(1).Put32(8000);  // codec, sampleRate
    return s.Finish();
}

int Downgrade_Settings_V00004185(const void* src, void* dst) {
    return MainStep<0x4185, 0x4184>(src, dst).Finish();
}

int Upgrade_Settings_V00004186(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4185, 0x4186>(prev, dst);
    // The first four slots of 1536 bytes (4 * 1536 = 6144) are kept; the fifth is new and starts
    // at 6144, where the 0x41A4 steps look for their script.
    s.Block(DeviceIo).Copy(6144).PutText(kDisplayScript, 1536);
    return s.Finish();
}

int Downgrade_Settings_V00004186(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4186, 0x4185>(src, dst);
    s.Block(DeviceIo).Copy(6144).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V00004187(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4186, 0x4187>(prev, dst);
    s.Block(Video).CopyTo(42).Put32(100).Rest();  // minRectSize after noiseReduction2D
    return s.Finish();
}

int Downgrade_Settings_V00004187(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4187, 0x4186>(src, dst);
    s.Block(Video).CopyTo(42).Skip(4).Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004188(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4187, 0x4188>(prev, dst);
    Splice& common = s.Block(Common);
    common.CopyTo(8).Put8(0).Put8(6).Put8(3).Put8(3);  // light sensor, backlight brightnesses
    // 428 is a source offset. Four bytes already went in at 8, so day start lands at 432 and night
    // start at 436 in the target. Each is an hour, a minute and two zero bytes: 7:30 and 21:30.
    common.CopyTo(428).Put8(7).Put8(30).Zero(2).Put8(21).Put8(30).Zero(2);  // day, night start
    common.Rest();
    return s.Finish();
}

int Downgrade_Settings_V00004188(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4188, 0x4187>(src, dst);
    s.Block(Common).CopyTo(8).Skip(4).CopyTo(432).Skip(8).Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004189(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4188, 0x4189>(prev, dst);
    s.Block(Video).CopyTo(94).Put32(3).Rest();  // snapshot channel size after channel 3
    return s.Finish();
}

int Downgrade_Settings_V00004189(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4189, 0x4188>(src, dst);
    s.Block(Video).CopyTo(94).Skip(4).Rest();
    return s.Finish();
}

int Upgrade_Settings_V0000418A(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4189, 0x418A>(prev, dst);
    Splice& ukd = s.Block(UkdDevice);
    ukd.Put8(1);  // mode
    // The 15 values fill offsets 1 to 30 behind the mode byte, two bytes each and so unaligned.
    // Later steps address them directly: 0 and 99, at 1 and 3, are the location range, and 1082,
    // at 5, is analogLineVoltageIdle.
    for (uint16_t value :
         {0, 99, 1082, 2441, 3052, 1664, 220, 220, 60, 120, 8, 300, 330, 250, 250}) {
        ukd.Put16(value);
    }
    ukd.Zero(1);
    return s.Finish();
}

int Downgrade_Settings_V0000418A(const void* src, void* dst) {
    return MainStep<0x418A, 0x4189>(src, dst).Finish();
}

int Upgrade_Settings_V0000418B(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x418A, 0x418B>(prev, dst);
    for (uint32_t offset : {432u, 436u}) {  // day start, night start
        // Hour and minute are neighbouring bytes of the old field: 21 and 30 give 75600 + 1800 =
        // 77400.
        uint32_t seconds = s.Src8(Common, offset) * 3600u + s.Src8(Common, offset + 1) * 60u;
        s.Set32(Common, offset, seconds);
    }
    return s.Finish();
}

int Downgrade_Settings_V0000418B(const void* src, void* dst) {
    LayoutStep s = MainStep<0x418B, 0x418A>(src, dst);
    for (uint32_t offset : {432u, 436u}) {
        int32_t seconds = s.SrcInt(Common, offset);
        // Clears all four bytes first, because only two are written below; done afterwards it
        // would wipe them. 27000 gives hour 7 and minute 450 % 60 = 30, and odd seconds are lost.
        s.Set32(Common, offset, 0);
        s.Set8(Common, offset, static_cast<uint8_t>(seconds / 3600));
        s.Set8(Common, offset + 1, static_cast<uint8_t>((seconds / 60) % 60));
    }
    return s.Finish();
}

int Upgrade_Settings_V0000418C(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x418B, 0x418C>(prev, dst);
    s.Block(UkdDevice).Copy(31).SkipRest();
    s.Block(AutoKeyCollection).Put8(0).Put8(1).Zero(3);  // active, outputsSet
    return s.Finish();
}

int Downgrade_Settings_V0000418C(const void* src, void* dst) {
    LayoutStep s = MainStep<0x418C, 0x418B>(src, dst);
    s.Block(UkdDevice).Copy(31).Zero(1);
    return s.Finish();
}

// Packs the block from 8 bytes to 4: the three filler bytes behind the type go, so
// muteNotifications moves from +4 to +1. SkipRest may stand before the new bytes because it passes
// over source bytes only.
int Upgrade_Settings_V0000418D(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x418C, 0x418D>(prev, dst);
    // typeWiegand; muteNotifications comes from +4; reverseDataOrder
    s.Block(WiegandReader).Copy(1).Skip(3).Copy(1).SkipRest().Put8(0).Zero(1);
    return s.Finish();
}

int Downgrade_Settings_V0000418D(const void* src, void* dst) {
    LayoutStep s = MainStep<0x418D, 0x418C>(src, dst);
    s.Block(WiegandReader).Copy(1).Zero(3).Copy(1).Zero(3).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V0000418E(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x418D, 0x418E>(prev, dst);
    s.Block(Video).CopyTo(42).Put32(1).Rest();  // noiseReduction3D before minRectSize
    return s.Finish();
}

int Downgrade_Settings_V0000418E(const void* src, void* dst) {
    LayoutStep s = MainStep<0x418E, 0x418D>(src, dst);
    s.Block(Video).CopyTo(42).Skip(4).Rest();
    return s.Finish();
}

int Upgrade_Settings_V0000418F(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x418E, 0x418F>(prev, dst);
    // lightCompensationMode, lightCompensationValue before minRectSize
    s.Block(Video).CopyTo(46).Put32(0).Put8(30).Zero(3).Rest();
    return s.Finish();
}

int Downgrade_Settings_V0000418F(const void* src, void* dst) {
    LayoutStep s = MainStep<0x418F, 0x418E>(src, dst);
    s.Block(Video).CopyTo(46).Skip(8).Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004190(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x418F, 0x4190>(prev, dst);
    // Only a range still at the 0..99 that the 0x418A upgrade wrote becomes 1..100; if either end
    // differs, both stay as stored.
    if (s.Src16(UkdDevice, 1) == 0 && s.Src16(UkdDevice, 3) == 99) {
        s.Set16(UkdDevice, 1, 1);    // firstLocationId
        s.Set16(UkdDevice, 3, 100);  // lastLocationId
    }
    return s.Finish();
}

int Downgrade_Settings_V00004190(const void* src, void* dst) {
    return MainStep<0x4190, 0x418F>(src, dst).Finish();
}

int Upgrade_Settings_V00004191(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4190, 0x4191>(prev, dst);
    // The flag changes blocks: its byte leaves Common and becomes the first byte of IncomingCall.
    // It sits at 431, not 427, since 0x4188 put four bytes in front of it.
    uint8_t proxyToUkd = s.Src8(Common, 431);
    s.Block(Common).CopyTo(431).Skip(1).Copy(8).Zero(1).Rest();  // day and night start move up
    s.Block(UkdDevice).Copy(31).Zero(1);
    s.Block(AutoKeyCollection).Copy(2).SkipRest().Zero(2);
    s.Block(IncomingCall).Put8(proxyToUkd).Zero(64).Zero(3);  // ownNumber empty
    return s.Finish();
}

int Downgrade_Settings_V00004191(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4191, 0x4190>(src, dst);
    uint8_t proxyToUkd = s.Src8(IncomingCall, 0);
    s.Block(Common).CopyTo(431).Put8(proxyToUkd).Copy(8).Skip(1).Rest();
    s.Block(UkdDevice).Copy(31).SkipRest();
    s.Block(AutoKeyCollection).Copy(2).SkipRest().Zero(3);
    return s.Finish();
}

int Upgrade_Settings_V00004192(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4191, 0x4192>(prev, dst);
    Splice& video = s.Block(Video);
    video.CopyTo(58);
    for (int channel = 0; channel < 3; ++channel) {
        // The 13 bytes are size, fps, bitrate and the sip flag (4 + 4 + 4 + 1). Profile therefore
        // starts unaligned at 13 with the old padding behind it, and each channel grows from 16 to
        // 20 bytes.
        video.Copy(13).Put32(0).Copy(3);  // profile after sip
    }
    video.Rest();
    return s.Finish();
}

int Downgrade_Settings_V00004192(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4192, 0x4191>(src, dst);
    Splice& video = s.Block(Video);
    video.CopyTo(58);
    for (int channel = 0; channel < 3; ++channel) {
        video.Copy(13).Skip(4).Copy(3);
    }
    video.Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004193(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4192, 0x4193>(prev, dst);
    s.Block(IotCloud).Copy(392).SkipRest();
    return s.Finish();
}

int Downgrade_Settings_V00004193(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4193, 0x4192>(src, dst);
    s.Block(IotCloud).Copy(392).Put32(100).Put32(1000).Put32(50);
    return s.Finish();
}

int Upgrade_Settings_V00004194(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4193, 0x4194>(prev, dst);
    // timezone (+154), day and night start (+431) and their pad leave; +427 is spare again
    s.Block(Common).CopyTo(154).Skip(4).CopyTo(431).Skip(9).Zero(1).Rest();
    int result = s.Finish();
    // Takes prev because dst no longer has the timezone and the start times. The step's own result
    // is fixed before this call and returned unchanged.
    Correction_Settings_V00004194(prev);  // the time fields go to the first time-settings record
    return result;
}

int Downgrade_Settings_V00004194(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4194, 0x4193>(src, dst);
    Splice& common = s.Block(Common);
    // Constants stand in for the fields that left the record: a zone of 3 hours, and the start
    // times 0x4188 wrote, now in seconds (7 * 3600 + 30 * 60 = 27000). Values chosen by the user
    // do not come back.
    common.CopyTo(154).Put32(10800);                       // timezone
    common.CopyTo(427).Skip(1).Put32(27000).Put32(77400);  // day start, night start
    common.Zero(1).Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004195(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4194, 0x4195>(prev, dst);
    Splice& video = s.Block(Video);
    video.Copy(4).Copy(54).Zero(2);  // dayTime
    // From goes back to offset 4 and reads the same 54 bytes again, so both sets start equal. Each
    // is padded to 56 bytes, which puts dayTime at 4, nightTime at 60 and the channels at 116.
    video.From(4).Copy(54).Zero(2);  // nightTime, the same values
    video.From(58).Copy(64);         // channels, snapshot channel size
    return s.Finish();
}

int Downgrade_Settings_V00004195(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4195, 0x4194>(src, dst);
    s.Block(Video).Copy(4).Copy(54).Skip(2).Skip(56).Copy(64).Zero(2);
    return s.Finish();
}

int Upgrade_Settings_V00004196(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4195, 0x4196>(prev, dst);
    s.Block(FaceDetection).Text(256, 256).Text(256, 256).Skip(256).Text(256, 256).Rest();
    return s.Finish();
}

int Downgrade_Settings_V00004196(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4196, 0x4195>(src, dst);
    // The third text is gone for good: it comes back empty.
    s.Block(FaceDetection).Text(256, 256).Text(256, 256).Zero(256).Text(256, 256).Rest();
    return s.Finish();
}

int Upgrade_Settings_V00004197(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4196, 0x4197>(prev, dst);
    s.Set32(Video, 156, 3);  // channel 3 size
    return s.Finish();
}

int Downgrade_Settings_V00004197(const void* src, void* dst) {
    return MainStep<0x4197, 0x4196>(src, dst).Finish();
}

int Upgrade_Settings_V00004198(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4197, 0x4198>(prev, dst);
    // This is the spare byte the 0x4194 upgrade zeroed when the time fields left. It is set
    // without a look at its old value, so each pass through this upgrade turns the flag on again.
    s.Set8(Common, 427, 1);  // keepAnalogCalling
    return s.Finish();
}

int Downgrade_Settings_V00004198(const void* src, void* dst) {
    return MainStep<0x4198, 0x4197>(src, dst).Finish();
}

// The 32-bit value behind the name's padding is dropped, not converted, so dateFormat starts at 0
// whatever was stored. The last four bytes make the block grow from 72 to 76.
int Upgrade_Settings_V00004199(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4198, 0x4199>(prev, dst);
    // name; dateFormat replaces the old value; use24hClock, weekdays
    s.Block(Osd).Copy(2).Text(64, 64).Skip(2).Zero(2).Skip(4).Put32(0).Put8(1).Put8(0).Zero(2);
    return s.Finish();
}

int Downgrade_Settings_V00004199(const void* src, void* dst) {
    LayoutStep s = MainStep<0x4199, 0x4198>(src, dst);
    s.Block(Osd).Copy(2).Text(64, 64).Skip(2).Zero(2).Skip(4).Put32(0).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V0000419A(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x4199, 0x419A>(prev, dst);
    // Raw units of the line measurement, 283.87866 to the volt: 1022 is about 3.6 V, 2214 about
    // 7.8 V, 2725 about 9.6 V and 1874 about 6.6 V. Stored values are replaced without a check,
    // even when they differ from the earlier defaults.
    s.Set16(UkdDevice, 5, 1022);   // analogLineVoltageIdle
    s.Set16(UkdDevice, 7, 2214);   // analogLineVoltageLifted
    s.Set16(UkdDevice, 9, 2725);   // analogLineVoltageButtonPressed
    s.Set16(UkdDevice, 11, 1874);  // digiLineVoltageLifted
    return s.Finish();
}

int Downgrade_Settings_V0000419A(const void* src, void* dst) {
    return MainStep<0x419A, 0x4199>(src, dst).Finish();
}

int Upgrade_Settings_V0000419B(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x419A, 0x419B>(prev, dst);
    Splice& video = s.Block(Video);
    video.Copy(4);
    for (int set = 0; set < 2; ++set) {  // dayTime, nightTime
        int32_t threshold = static_cast<int32_t>(video.Take32());
        // Divides by 12 in 64 bits and cuts the fraction: the default 500 becomes 2500 / 60 = 41.
        // The downgrade multiplies by 12, so 41 returns as 492.
        video.Put32(static_cast<uint32_t>(Clamped(static_cast<int64_t>(threshold) * 5 / 60)));
        video.Copy(4);  // irHystWidth
        uint32_t window = video.Take32();
        video.Put32(window <= 4 ? 5 : window);  // irExposureWindow
        // The field grows by three bytes, exactly the padding skipped below, so a set stays at 56
        // bytes and the channels at 116. The downgrade turns 0 into 1 and other values into 0, so
        // modes 0 and 1 survive a round trip.
        video.Put32(video.Take8() ^ 1u);        // irMode grows to 32 bits, inverted
        video.Copy(4).Skip(3).Copy(36);         // irBrightness, pad gone, the rest of the set
    }
    video.Rest();
    return s.Finish();
}

int Downgrade_Settings_V0000419B(const void* src, void* dst) {
    LayoutStep s = MainStep<0x419B, 0x419A>(src, dst);
    Splice& video = s.Block(Video);
    video.Copy(4);
    for (int set = 0; set < 2; ++set) {
        int32_t threshold = static_cast<int32_t>(video.Take32());
        video.Put32(static_cast<uint32_t>(Clamped(static_cast<int64_t>(threshold) * 60 / 5)));
        video.Copy(8);
        video.Put8(video.Take32() == 0 ? 1 : 0);
        video.Copy(4).Zero(3).Copy(36);
    }
    video.Rest();
    return s.Finish();
}

int Upgrade_Settings_V0000419C(void* dst, const void* prev) {
    return MainStep<0x419B, 0x419C>(prev, dst).Finish();
}

int Downgrade_Settings_V0000419C(const void* src, void* dst) {
    return MainStep<0x419C, 0x419B>(src, dst).Finish();
}

int Upgrade_Settings_V0000419D(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x419C, 0x419D>(prev, dst);
    // Cuts off the three 32-bit values that have ended the block since 0x417C (428 + 12 = 440
    // bytes); the downgrade can only write constants in their place.
    s.Block(Common).Copy(428).SkipRest();
    return s.Finish();
}

int Downgrade_Settings_V0000419D(const void* src, void* dst) {
    LayoutStep s = MainStep<0x419D, 0x419C>(src, dst);
    s.Block(Common).Copy(428).Put32(0).Put32(0).Put32(1);
    return s.Finish();
}

int Upgrade_Settings_V0000419E(void* dst, const void* prev) {
    return MainStep<0x419D, 0x419E>(prev, dst).Finish();
}

int Downgrade_Settings_V0000419E(const void* src, void* dst) {
    LayoutStep s = MainStep<0x419E, 0x419D>(src, dst);
    // Anything but 1 counts as off in the older layout, so a stored 2 becomes 0.
    s.Set8(Display, 0, s.Src8(Display, 0) == 1 ? 1 : 0);  // welcomeDisplay was on/off
    return s.Finish();
}

int Upgrade_Settings_V0000419F(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x419E, 0x419F>(prev, dst);
    Splice& face = s.Block(FaceDetection);
    face.Text(256, 256).Text(256, 256).Text(256, 256).Copy(16);      // .. minDimension
    // The old 20 bytes give way to five constants of the same total size. With the trailing 20
    // bytes reduced to one word, the block shrinks from 836 to 820 bytes, the length the next
    // steps copy.
    face.Skip(20).Put32(10).Put32(10).Put32(10).Put32(10).Put32(0);  // recArea*, facePresenceTime
    face.Copy(12).Skip(20).Put32(1);  // livenessFrameNum .. detectionMode; rectImageFormat
    return s.Finish();
}

int Downgrade_Settings_V0000419F(const void* src, void* dst) {
    LayoutStep s = MainStep<0x419F, 0x419E>(src, dst);
    Splice& face = s.Block(FaceDetection);
    face.Text(256, 256).Text(256, 256).Text(256, 256).Copy(16).Copy(20).Copy(12);
    // The five trailing values as 0x417C first wrote them, the last one 0.
    face.Put32(30).Put32(300).Put32(10000).Put32(3).Put32(0).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V000041A0(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x419F, 0x41A0>(prev, dst);
    s.Set8(NfcReader, 6, 0);  // reverseDataOrder
    return s.Finish();
}

int Downgrade_Settings_V000041A0(const void* src, void* dst) {
    LayoutStep s = MainStep<0x41A0, 0x419F>(src, dst);
    s.Set8(NfcReader, 6, 0);
    return s.Finish();
}

int Upgrade_Settings_V000041A1(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A0, 0x41A1>(prev, dst);
    // The value added here lasts for one layout: the next upgrade drops it, and the downgrade from
    // 0x41A2 writes 100 again.
    s.Block(FaceDetection).Copy(820).Put32(100);
    return s.Finish();
}

int Downgrade_Settings_V000041A1(const void* src, void* dst) {
    LayoutStep s = MainStep<0x41A1, 0x41A0>(src, dst);
    s.Block(FaceDetection).Copy(820).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V000041A2(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A1, 0x41A2>(prev, dst);
    s.Block(FaceDetection).Copy(820).SkipRest();
    return s.Finish();
}

int Downgrade_Settings_V000041A2(const void* src, void* dst) {
    LayoutStep s = MainStep<0x41A2, 0x41A1>(src, dst);
    s.Block(FaceDetection).Copy(820).Put32(100);
    return s.Finish();
}

int Upgrade_Settings_V000041A3(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A2, 0x41A3>(prev, dst);
    // 389 = 1 + 256 + 4 + 64 + 64, the first of the three padding bytes that 0x417C zeroed, so the
    // new field moves nothing.
    s.Set8(IotCloud, 389, 0);  // ignore_plan
    return s.Finish();
}

int Downgrade_Settings_V000041A3(const void* src, void* dst) {
    return MainStep<0x41A3, 0x41A2>(src, dst).Finish();
}

int Upgrade_Settings_V000041A4(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A3, 0x41A4>(prev, dst);
    // The compared length includes the terminator, so a longer script that merely begins with this
    // text does not match and is kept, as is any edited one.
    const uint8_t* display = s.SrcField(DeviceIo, 6144, sizeof(kUnlockDisplayScript));
    if (display != nullptr &&
        memcmp(display, kUnlockDisplayScript, sizeof(kUnlockDisplayScript)) == 0) {
        s.Set8(DeviceIo, 6144, 0);
    }
    return s.Finish();
}

int Downgrade_Settings_V000041A4(const void* src, void* dst) {
    LayoutStep s = MainStep<0x41A4, 0x41A3>(src, dst);
    // An empty slot is taken for one the upgrade emptied, so a slot that was empty for another
    // reason gets the script too.
    if (s.Src8(DeviceIo, 6144) == 0) {
        s.SetText(DeviceIo, 6144, 1536, kUnlockDisplayScript);
    }
    return s.Finish();
}

int Upgrade_Settings_V000041A5(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A4, 0x41A5>(prev, dst);
    Splice& video = s.Block(Video);
    video.Copy(116);
    for (uint8_t webrtc : {0, 0, 1}) {  // channels 1, 2, 3
        // The channel stays at 20 bytes: webrtc takes offset 13, profile moves from 13 to 14 and
        // the padding shrinks from 3 bytes to 2. Only channel 3 starts with the flag set.
        video.Copy(13).Put8(webrtc).Copy(4).Skip(3).Zero(2);
    }
    video.Rest();
    s.Block(WebRtc).PutText(kDefaultStunAddress, 256).Zero(32).Zero(32);
    return s.Finish();
}

int Downgrade_Settings_V000041A5(const void* src, void* dst) {
    LayoutStep s = MainStep<0x41A5, 0x41A4>(src, dst);
    Splice& video = s.Block(Video);
    video.Copy(116);
    for (int channel = 0; channel < 3; ++channel) {
        // Profile returns to 13 and the padding to 3 bytes. The flag is lost, so a later upgrade
        // starts again from 0, 0, 1.
        video.Copy(13).Skip(1).Copy(4).Skip(2).Zero(3);
    }
    video.Rest();
    return s.Finish();
}

int Upgrade_Settings_V000041A6(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A5, 0x41A6>(prev, dst);
    // Second change of scale for the same field. It relies on the 0x417F upgrade having run, since
    // LevelB starts from the scale -16..56 on which LevelA ends.
    ConvertMics(s, LevelB);
    return s.Finish();
}

int Downgrade_Settings_V000041A6(const void* src, void* dst) {
    LayoutStep s = MainStep<0x41A6, 0x41A5>(src, dst);
    // Brings the levels back to the scale -16..56, which LevelAReverse expects when the chain goes
    // on down past 0x417F.
    ConvertMics(s, LevelBReverse);
    return s.Finish();
}

// Layout steps of the main settings record between the date-coded layouts 0x10221221 ..
// 0x10250214. In-block offsets are those of the source layout unless a comment says otherwise.
#include <cstdint>
#include <cstring>

#include "storage/MainSettingsLayoutStep.h"
#include "storage/MainSettingsMigrations.h"

using namespace MainBlock;

// Upgrades take (dst, prev) while downgrades take (src, dst), yet MainStep is handed the source
// first and its template arguments read from-layout, to-layout. Keep both orders in step when
// adding a pair. AudioNotify grows here from 4 to 8 bytes: the flag at 4 plus three bytes of
// padding.
int Upgrade_Settings_V10221221(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x41A6, 0x10221221>(prev, dst);
    s.Block(AudioNotify).Copy(4).Put8(0).Zero(3);  // a one-byte flag
    return s.Finish();
}

// Cuts AudioNotify back to its first four bytes, so the flag is lost and a later upgrade starts it
// at 0 again.
int Downgrade_Settings_V10221221(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10221221, 0x41A6>(src, dst);
    s.Block(AudioNotify).Copy(4).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V10230119(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10221221, 0x10230119>(prev, dst);
    // The flag leaves AudioNotify in this step, so it is fetched from the source block before
    // being stored, with its sense inverted, at Common +428: 0 becomes 1, and a nonzero value
    // becomes 0.
    uint8_t flag = s.Src8(AudioNotify, 4);
    s.Block(Common).Copy(428).Put8(flag == 0 ? 1 : 0).Zero(3);  // ignoreEarlyMedia
    s.Block(AudioNotify).Copy(4).SkipRest();
    return s.Finish();
}

int Downgrade_Settings_V10230119(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230119, 0x10221221>(src, dst);
    uint8_t ignoreEarlyMedia = s.Src8(Common, 428);
    s.Block(Common).Copy(428).SkipRest();
    // Mirror of the upgrade's inversion: ignoreEarlyMedia 1 gives flag 0, and 0 gives flag 1. A
    // nonzero flag other than 1 therefore comes back as 1 after a round trip.
    s.Block(AudioNotify).Copy(4).Put8(ignoreEarlyMedia == 0 ? 1 : 0).Zero(3);
    return s.Finish();
}

// Common grows from 432 to 496 bytes. The source side adds up to 422 + 7 + 3 and the target side
// to 422 + 64 + 7 + 1 + 2. The seven moved bytes go from +422..+428 to +486..+492, which puts
// ignoreEarlyMedia at +492.
int Upgrade_Settings_V10230127(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230119, 0x10230127>(prev, dst);
    // dtmfOutCode before accelerometerSensitivity .. ignoreEarlyMedia; dtmfOutMode 1 at new +493
    s.Block(Common).CopyTo(422).Zero(64).Copy(7).Skip(3).Put8(1).Zero(2);
    return s.Finish();
}

int Downgrade_Settings_V10230127(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230127, 0x10230119>(src, dst);
    // Drops the 64 bytes of dtmfOutCode, moves the seven bytes back to +422 and discards
    // dtmfOutMode with the padding. The three zeros restore the old length: 422 + 7 + 3 = 432.
    s.Block(Common).CopyTo(422).Skip(64).Copy(7).SkipRest().Zero(3);
    return s.Finish();
}

int Upgrade_Settings_V10230207(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230127, 0x10230207>(prev, dst);
    s.Set8(Osd, 67, 0);  // retired
    return s.Finish();
}

int Downgrade_Settings_V10230207(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230207, 0x10230127>(src, dst);
    s.Set8(Osd, 66, 0);
    s.Set8(Osd, 67, 0);
    return s.Finish();
}

int Upgrade_Settings_V10230327(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230207, 0x10230327>(prev, dst);
    // displayMessage 101 -> 201 bytes, copied as a text; language and adminPassword move to +204
    s.Block(Display).Copy(1).Text(101, 201).Skip(2).Zero(2).Copy(21).Skip(3).Zero(3);
    return s.Finish();
}

int Downgrade_Settings_V10230327(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230327, 0x10230207>(src, dst);
    // Same walk with the text sizes swapped, 228 bytes down to 128. A message too long for the
    // 101-byte field cannot survive whole.
    s.Block(Display).Copy(1).Text(201, 101).Skip(2).Zero(2).Copy(21).Skip(3).Zero(3);
    return s.Finish();
}

int Upgrade_Settings_V10230419(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230327, 0x10230419>(prev, dst);
    const uint8_t* account0 = s.SrcField(Sip, 0, 6);
    // Six bytes are compared so that the terminating NUL counts: "undef" matches, but a longer
    // text such as "undefined" does not. The null test has to come first because memcmp needs a
    // valid pointer.
    if (account0 != nullptr && memcmp(account0, "undef", 6) == 0) {
        // Zeroing the first byte is enough to make the text empty. The downgrade does not put
        // "undef" back.
        s.Set8(Sip, 0, 0);
    }
    return s.Finish();
}

int Downgrade_Settings_V10230419(const void* src, void* dst) {
    return MainStep<0x10230419, 0x10230327>(src, dst).Finish();
}

int Upgrade_Settings_V10230516(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230419, 0x10230516>(prev, dst);
    // Upgrade_Settings_V10240717 later reads this byte to choose how many hundred tables to fill;
    // 0 selects eight.
    s.Set8(UkdDevice, 31, 0);  // kkmtype
    return s.Finish();
}

int Downgrade_Settings_V10230516(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230516, 0x10230419>(src, dst);
    s.Set8(UkdDevice, 31, 0);
    return s.Finish();
}

int Upgrade_Settings_V10230529(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230516, 0x10230529>(prev, dst);
    s.Set8(Common, 494, 0);
    return s.Finish();
}

int Downgrade_Settings_V10230529(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230529, 0x10230516>(src, dst);
    // Both bytes lie in the tail that Upgrade_Settings_V10230127 filled with zeros, so clearing
    // them gives the older layout its padding back.
    s.Set8(Common, 494, 0);
    s.Set8(Common, 495, 0);
    return s.Finish();
}

int Upgrade_Settings_V10230622(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230529, 0x10230622>(prev, dst);
    // The four values fill the block in field order, so their sequence is part of the layout. The
    // downgrade has no counterpart for them and the settings are dropped.
    s.Block(UkdNotifyMode).Put8(0).Put8(3).Put8(3).Put8(0);  // active, repeats, cycles, withDial
    return s.Finish();
}

int Downgrade_Settings_V10230622(const void* src, void* dst) {
    return MainStep<0x10230622, 0x10230529>(src, dst).Finish();
}

int Upgrade_Settings_V10230629(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230622, 0x10230629>(prev, dst);
    s.Set8(Common, 494, 0);  // retired
    return s.Finish();
}

int Downgrade_Settings_V10230629(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230629, 0x10230622>(src, dst);
    s.Set8(Common, 494, 0);
    return s.Finish();
}

int Upgrade_Settings_V10230718(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230629, 0x10230718>(prev, dst);
    // The same byte was retired by the step before, which cleared it; setting it again keeps this
    // step independent of what the source record holds there.
    s.Set8(Common, 494, 0);  // callCancelType
    return s.Finish();
}

int Downgrade_Settings_V10230718(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230718, 0x10230629>(src, dst);
    s.Set8(Common, 494, 0);
    s.Set8(Common, 495, 0);
    return s.Finish();
}

int Upgrade_Settings_V10230831(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230718, 0x10230831>(prev, dst);
    s.Set8(SipAudio, 1045, 1);  // anr
    s.Set8(UkdAudio, 1045, 1);
    s.Set8(NfcReader, 7, 0);                  // findReverseCode
    // Inserts four bytes at +68, so whatever followed in Osd moves up by four. The downgrade skips
    // those four bytes to close the gap.
    s.Block(Osd).CopyTo(68).Put32(0).Rest();  // dateTimePosition
    return s.Finish();
}

int Downgrade_Settings_V10230831(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10230831, 0x10230718>(src, dst);
    s.Set8(SipAudio, 1045, 0);
    s.Set8(UkdAudio, 1045, 0);
    s.Set8(NfcReader, 7, 0);
    s.Block(Osd).CopyTo(68).Skip(4).Rest();
    return s.Finish();
}

int Upgrade_Settings_V10231018(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10230831, 0x10231018>(prev, dst);
    // UkdDevice grows from 32 to 36 bytes. The first of the three zero bytes, +33, later becomes
    // ringType in Upgrade_Settings_V10240130.
    s.Block(UkdDevice).Copy(32).Put8(6).Zero(3);  // ringVolume
    return s.Finish();
}

int Downgrade_Settings_V10231018(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10231018, 0x10230831>(src, dst);
    s.Block(UkdDevice).Copy(32).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V10231123(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10231018, 0x10231123>(prev, dst);
    s.Set8(Common, 495, 1);  // conferenceType
    return s.Finish();
}

int Downgrade_Settings_V10231123(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10231123, 0x10231018>(src, dst);
    s.Set8(Common, 495, 0);
    return s.Finish();
}

int Upgrade_Settings_V10231221(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10231123, 0x10231221>(prev, dst);
    // An empty text has 0 as its first byte, so testing +422 is enough: no code gives internalDtmf
    // 1, a stored code gives 0.
    uint8_t internalDtmf = s.Src8(Common, 422) == 0 ? 1 : 0;  // dtmfOutCode empty
    // Inserting the byte at +493 shifts dtmfOutMode, callCancelType and conferenceType to +494,
    // +495 and +496. With three bytes of padding the block goes from 496 to 500 bytes.
    s.Block(Common).CopyTo(493).Put8(internalDtmf).Copy(3).Zero(3);
    s.Block(Display).Copy(228).Put32(1000).Put32(5);  // changeLineTimeout, changeSymbolTimeout
    return s.Finish();
}

int Downgrade_Settings_V10231221(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10231221, 0x10231123>(src, dst);
    bool internalDtmf = s.Src8(Common, 493) != 0;
    s.Block(Common).CopyTo(493).Skip(1).Copy(3).SkipRest();
    // The older layout has no internalDtmf field and expresses it by an empty dtmfOutCode.
    // Clearing the text keeps the choice, and a later upgrade derives 1 from it again. The text is
    // cleared after the block copy, which would otherwise bring the old code back.
    if (internalDtmf) {
        s.SetText(Common, 422, 64, "");  // dtmfOutCode
    }
    s.Block(Display).Copy(228).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V10240130(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10231221, 0x10240130>(prev, dst);
    // Removes the four bytes at +20, so later fields move down by four: dtmfOutMode goes from +494
    // to +490 and conferenceType from +496 to +492. Offsets in the steps that follow count on
    // this.
    s.Block(Common).CopyTo(20).Skip(4).Rest();
    s.Block(AudioNotify).Copy(4).Put8(0).Zero(3);  // enableEndConversationSound
    s.Set8(UkdDevice, 33, 0);                      // ringType
    return s.Finish();
}

int Downgrade_Settings_V10240130(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240130, 0x10231221>(src, dst);
    // The removed value was not kept anywhere, so the field is recreated with the fixed value 3
    // and the later fields return to their former offsets.
    s.Block(Common).CopyTo(20).Put32(3).Rest();
    s.Block(AudioNotify).Copy(4).SkipRest();
    s.Set8(UkdDevice, 33, 0);
    return s.Finish();
}

int Upgrade_Settings_V10240226(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240130, 0x10240226>(prev, dst);
    s.Block(NfcReader).Copy(8).Put8(0).Zero(3);  // useUidLength
    Splice& osd = s.Block(Osd);
    osd.CopyTo(68);
    // Take32 consumes the old position from the source, and the two writes that follow start both
    // new positions from it. The calls must stay in this order, since each moves on from where the
    // last one stopped.
    uint32_t position = osd.Take32();
    osd.Put32(position).Put32(position).Copy(8).Put32(
        0);  // dateTimePosition, namePosition, priorityRow
    return s.Finish();
}

int Downgrade_Settings_V10240226(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240226, 0x10240130>(src, dst);
    s.Block(NfcReader).Copy(8).SkipRest();
    Splice& osd = s.Block(Osd);
    osd.CopyTo(68);
    uint32_t dateTimePosition = osd.Take32();
    uint32_t namePosition = osd.Take32();
    // One field has to stand for two positions. Equal values are kept, for example 2 and 2 give 2;
    // differing values such as 1 and 2 have no equivalent and fall back to 0.
    osd.Put32(dateTimePosition == namePosition ? dateTimePosition : 0).Copy(8).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V10240503(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240226, 0x10240503>(prev, dst);
    // Video grows from 180 to 184 bytes, two flags and two bytes of padding, so the copied part
    // keeps its offsets.
    s.Block(Video).Copy(180).Put8(0).Put8(0).Zero(2);  // use5m, allMediaRotate
    return s.Finish();
}

int Downgrade_Settings_V10240503(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240503, 0x10240226>(src, dst);
    s.Block(Video).Copy(180).SkipRest();
    return s.Finish();
}

namespace {

// Offsets shared by both audio blocks before they merged and by the system audio block.
constexpr uint32_t kAudioVolume = 0;
constexpr uint32_t kAudioMic = 4;
constexpr uint32_t kAudioEchoMode = 12;
// Has to cover the whole block, including the anr byte at +1045, because the steps below copy
// blocks with memcpy by this size.
constexpr uint32_t kAudioBlockSize = 1048;

// Indexed by the difference of two levels.
constexpr int32_t kLevelTable[16] = {15, 12, 10, 7, 6, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0};

// Turns the gap between two levels into a level for the lower one: 12 against 8 is a difference of
// 4 and gives 6. The subtraction is done in 64 bits so that extreme stored values cannot overflow,
// and a negative difference is treated as 0, which gives 15.
int32_t LevelFromDifference(int32_t higher, int32_t lower) {
    int64_t difference = static_cast<int64_t>(higher) - lower;
    if (difference > 15) {
        difference = 15;  // levels outside 0..15 take the end of the table
    }
    return kLevelTable[difference < 0 ? 0 : difference];
}

// A level x scaled to the system level g, rounded, at most 15.
int32_t ScaledLevel(int32_t x, int32_t g) {
    if (x == 0 || g == 0) {
        return 0;
    }
    float product = static_cast<float>(static_cast<double>(x) / 15.0 * g);
    if (!(product > 0.0f)) {
        return 0;
    }
    // Capping before the conversion matters: a float beyond the int32_t range cannot be converted
    // to an integer with a defined result.
    if (product >= 15.0f) {
        return 15;
    }
    int32_t level = static_cast<int32_t>(product);
    if (product - static_cast<float>(level) > 0.5f) {
        ++level;
    }
    return level > 15 ? 15 : level;
}

}  // namespace

// Merges two separate audio blocks into one system block plus relative levels in AppAudio. The
// louder microphone becomes the system level and its side gets 15; the other side is expressed
// relative to it. With d 8 and e 12 the system level is 12, sipMic is 6 and ukdMic is 15. Equal
// levels give 15 on both sides.
int Upgrade_Settings_V10240514(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240503, 0x10240514>(prev, dst);
    int32_t volumeA = s.SrcInt(SipAudio, kAudioVolume);
    int32_t volumeB = s.SrcInt(UkdAudio, kAudioVolume);
    int32_t d = s.SrcInt(SipAudio, kAudioMic);
    int32_t e = s.SrcInt(UkdAudio, kAudioMic);

    // The system audio block (in block A's place, already a copy of A) is a copy of B unless
    // only B has the echo canceller off.
    bool fromA =
        s.SrcInt(UkdAudio, kAudioEchoMode) == -1 && s.SrcInt(SipAudio, kAudioEchoMode) != -1;
    const uint8_t* blockB = s.SrcField(UkdAudio, 0, kAudioBlockSize);
    uint8_t* system = s.DstField(SystemAudio, 0, kAudioBlockSize);
    if (!fromA && blockB != nullptr && system != nullptr) {
        memcpy(system, blockB, kAudioBlockSize);
    }
    // Must follow the memcpy, which would overwrite both values. The former volumes are not lost,
    // as they move to AppAudio below.
    s.Set32(SystemAudio, kAudioVolume, 15);
    s.Set32(SystemAudio, kAudioMic, static_cast<uint32_t>(d > e ? d : e));

    int32_t sipMic = d < e ? LevelFromDifference(e, d) : 15;
    int32_t ukdMic = d > e ? LevelFromDifference(d, e) : 15;
    Splice& levels = s.Block(AppAudio);
    // Discards the remaining source bytes of this block, as the new content is built entirely from
    // the seven 32-bit values below, 28 bytes in all.
    levels.SkipRest();
    levels.Put32(volumeA).Put32(sipMic).Put32(volumeB).Put32(ukdMic);  // sip, ukd
    levels.Put32(sipMic).Put32(volumeA).Put32(15);  // webrtcMic, sipIncomingVolume, sipProxyVolume

    // RTSP audio {codec, sample rate} becomes {codec, mic}; 16 kHz moves into the codec.
    int32_t codec = s.SrcInt(AudioRtsp, 0);
    // Codecs 0..2 at a rate other than 8000 become 3..5, so codec 1 at 16000 turns into 4. Any
    // other codec at such a rate falls back to 0. At 8000 the codec is kept as it is.
    if (s.SrcInt(AudioRtsp, 4) != 8000) {
        codec = codec >= 0 && codec <= 2 ? codec + 3 : 0;
    }
    s.Set32(AudioRtsp, 0, static_cast<uint32_t>(codec));
    s.Set32(AudioRtsp, 4, 15);
    return s.Finish();
}

// Rebuilds the two old blocks from the system block and folds the relative microphone levels back
// into absolute ones. webrtcMic, sipIncomingVolume and sipProxyVolume are not read, so their
// values are dropped.
int Downgrade_Settings_V10240514(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240514, 0x10240503>(src, dst);
    int32_t g = s.SrcInt(SystemAudio, kAudioMic);
    int32_t sipVolume = s.SrcInt(AppAudio, 0);
    int32_t sipMic = s.SrcInt(AppAudio, 4);
    int32_t ukdVolume = s.SrcInt(AppAudio, 8);
    int32_t ukdMic = s.SrcInt(AppAudio, 12);

    // Both old blocks are copies of the system block (block A already is).
    s.Block(UkdAudio).SkipRest().Zero(kAudioBlockSize);
    const uint8_t* system = s.SrcField(SystemAudio, 0, kAudioBlockSize);
    uint8_t* blockB = s.DstField(UkdAudio, 0, kAudioBlockSize);
    if (system != nullptr && blockB != nullptr) {
        memcpy(blockB, system, kAudioBlockSize);
    }
    // The individual volumes and microphones are written after the block copy, so that they
    // replace the system values it brought along.
    s.Set32(SipAudio, kAudioVolume, static_cast<uint32_t>(sipVolume));
    s.Set32(UkdAudio, kAudioVolume, static_cast<uint32_t>(ukdVolume));

    // The side with the higher relative level gets the full system level g, the other is scaled.
    // With g 12, sipMic 6 and ukdMic 15, UkdAudio gets 12 and SipAudio 6 / 15 * 12 = 4.8, rounded
    // to 5. Equal levels are both scaled: 10 and 10 with g 12 give 8 and 8.
    int32_t micA = ScaledLevel(ukdMic, g);
    int32_t micB = micA;
    if (sipMic > ukdMic) {
        micA = g;
    } else if (ukdMic > sipMic) {
        micA = ScaledLevel(sipMic, g);
        micB = g;
    }
    s.Set32(SipAudio, kAudioMic, static_cast<uint32_t>(micA));
    s.Set32(UkdAudio, kAudioMic, static_cast<uint32_t>(micB));

    int32_t codec = s.SrcInt(AudioRtsp, 0);
    // Undoes the codec shift: 4 becomes codec 1 at 16000. Codecs outside 3..5 pass unchanged with
    // 8000. The microphone level stored at +4 gives way to the sample rate.
    bool wide = codec >= 3 && codec <= 5;
    s.Set32(AudioRtsp, 0, static_cast<uint32_t>(wide ? codec - 3 : codec));
    s.Set32(AudioRtsp, 4, wide ? 16000 : 8000);
    return s.Finish();
}

int Upgrade_Settings_V10240606(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240514, 0x10240606>(prev, dst);
    s.Block(AppAudio).Copy(28).Put8(0).Zero(3);  // ignoreCustomUkdAudioSettings
    s.Block(Ports).Put16(554).Zero(2);           // rtspPort
    return s.Finish();
}

int Downgrade_Settings_V10240606(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240606, 0x10240514>(src, dst);
    s.Block(AppAudio).Copy(28).SkipRest();
    return s.Finish();
}

namespace {

// Hundred tables in use for each model of analog line switch (kkmtype); 8 above 7.
int HundredsInUse(uint8_t kkmtype) {
    static const int kHundreds[8] = {8, 1, 3, 5, 1, 8, 1, 5};
    return kkmtype < 8 ? kHundreds[kkmtype] : 8;
}

// Byte offsets in the new UkdDevice: a 30-byte head, then 8 tables of 100 two-byte entries, 30 +
// 1600 = 1630, then 255 two-byte entries. With four zero bytes at the end the block is 2144 bytes
// long.
constexpr uint32_t kHundredTables = 30;
constexpr uint32_t kDigitHandset = 1630;

}  // namespace

int Upgrade_Settings_V10240717(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240606, 0x10240717>(prev, dst);
    s.Block(AppAudio).Copy(29).Skip(3).Put8(63).Zero(3).Zero(3);  // ukdEchoCompensation

    // The handset line: first and last line number give way to the line tables.
    uint32_t first = s.Src16(UkdDevice, 1);
    int hundreds = HundredsInUse(s.Src8(UkdDevice, 31));
    Splice& ukd = s.Block(UkdDevice);
    // Leaving out the four bytes of line numbers moves the later fields down by four, so kkmtype
    // goes from +31 to +27, where the downgrade looks for it.
    ukd.Copy(1).Skip(4).Copy(29).SkipRest();  // mode; voltages .. ringType
    for (uint32_t n = 1; n <= 8; ++n) {
        for (uint32_t i = 0; i < 100; ++i) {
            uint32_t number = 0;
            if (static_cast<int>(n) <= hundreds) {
                // Index i has the tens and units of the line number swapped, and index 0 stands
                // for the hundredth line. With first 1 and n 1, entry 10 is 1, entry 1 is 10,
                // entry 25 is 52 and entry 0 is 100. Tables beyond the hundreds in use are filled
                // with 0 but still written, so the offsets stay fixed.
                number = i == 0 ? first - 1 + 100 * n
                                : first - 1 + 100 * (n - 1) + 10 * (i % 10) + i / 10;
            }
            ukd.Put16(static_cast<uint16_t>(number));
        }
    }
    for (uint32_t k = 0; k < 255; ++k) {  // entry 17 n + j
        // k / 17 runs from 0 to 14 and k % 17 from 0 to 16, so the 255 entries cover first ..
        // first + 254 once each. Entry 0 is first, and entry 18 is first + 1 + 15 = first + 16.
        ukd.Put16(static_cast<uint16_t>(first + k / 17 + 15 * (k % 17)));
    }
    ukd.Zero(4);
    return s.Finish();
}

// Reduces the line tables to a first and last number. One entry is read and a continuous range is
// assumed from it, so individually changed entries are lost.
int Downgrade_Settings_V10240717(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240717, 0x10240606>(src, dst);
    s.Block(AppAudio).Copy(29).Skip(7).Zero(3);

    uint8_t mode = s.Src8(UkdDevice, 0);
    uint8_t kkmtype = s.Src8(UkdDevice, 27);
    uint32_t first = 1;
    uint32_t last = 100;
    if (mode == 2) {
        // Entry 0 of this table holds the first number, and the 255 entries make the last one
        // first + 254.
        first = s.Src16(UkdDevice, kDigitHandset);
        last = first + 254;
    } else if (kkmtype < 8) {
        // Because of the swapped digits the first line number sits in entry 10, two bytes per
        // entry, hence offset 30 + 20 = 50. With first 1 and kkmtype 2, three hundreds are in use
        // and last is 300. A kkmtype above 7 keeps the default range 1..100.
        first = s.Src16(UkdDevice, kHundredTables + 2 * 10);  // hundred1 entry 10
        last = first + 100 * HundredsInUse(kkmtype) - 1;
    }
    s.Block(UkdDevice)
        .Copy(1)
        .Put16(static_cast<uint16_t>(first))
        .Put16(static_cast<uint16_t>(last));
    // Relies on continuing after the bytes handled above: 1 + 4 + 29 + 2 = 36 bytes, the length
    // before the tables came in. SkipRest passes over the tables.
    s.Block(UkdDevice).Copy(29).SkipRest().Zero(2);
    return s.Finish();
}

int Upgrade_Settings_V10240723(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240717, 0x10240723>(prev, dst);
    s.Block(DoorOpenAnyKey).Put8(0).Put8(1).Zero(2);  // active, outputsSet
    return s.Finish();
}

int Downgrade_Settings_V10240723(const void* src, void* dst) {
    return MainStep<0x10240723, 0x10240717>(src, dst).Finish();
}

int Upgrade_Settings_V10240906(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240723, 0x10240906>(prev, dst);
    s.Set8(Common, 493, 0);  // outputsSet
    // The block is 32 bytes: 4 for the flags and padding, 8 for the dates, 8 for the times, 2
    // selectors, 7 weekdays and 3 of padding. The first padding byte, +29, becomes showMessageText
    // in the next step.
    Splice& passage = s.Block(FreePassage);
    passage.Put8(0).Put8(1).Zero(2);              // active, outputsSet
    passage.Put32(1712880000).Put32(1744416000);  // startDate, endDate
    passage.Put32(0).Put32(0).Put8(0).Put8(0);    // times, selectDate, selectTime
    passage.Put8(1).Put8(1).Put8(1).Put8(1).Put8(1).Put8(1).Put8(1).Zero(3);  // mon .. sun
    return s.Finish();
}

int Downgrade_Settings_V10240906(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10240906, 0x10240723>(src, dst);
    s.Set8(Common, 493, 0);
    return s.Finish();
}

int Upgrade_Settings_V10241004(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10240906, 0x10241004>(prev, dst);
    s.Set8(FreePassage, 29, 0);  // showMessageText
    return s.Finish();
}

int Downgrade_Settings_V10241004(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10241004, 0x10240906>(src, dst);
    s.Set8(FreePassage, 29, 0);
    return s.Finish();
}

namespace {

constexpr uint32_t kDayProfile = 4;
constexpr uint32_t kNightProfile = 60;  // in the layouts with 56-byte profiles
constexpr uint32_t kObjectSize = 50;    // profile offset of the object size that moved out

// The new unit is 20 old ones, capped at 90: 510 becomes 25, and 2000 would be 100 and becomes 90.
// The downgrade multiplies by 20, so these return as 500 and 1800.
uint8_t MinObjSize(uint32_t objectSize) {
    uint32_t size = objectSize / 20;
    return static_cast<uint8_t>(size > 90 ? 90 : size);
}

}  // namespace

int Upgrade_Settings_V10241007(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10241004, 0x10241007>(prev, dst);
    uint32_t dayObjectSize = s.Src32(Video, kDayProfile + kObjectSize);
    uint32_t nightObjectSize = s.Src32(Video, kNightProfile + kObjectSize);
    Splice& video = s.Block(Video);
    video.Copy(4);
    for (int profile = 0; profile < 2; ++profile) {
        // Each profile shrinks from 56 to 52 bytes: the four-byte object size goes, and the two
        // padding bytes are written afresh. The sizes are read from the source above because this
        // loop drops them.
        video.Copy(50).Skip(4).Skip(2).Zero(2);
    }
    video.Rest();

    // The field sizes allow two bytes per character and a terminator: 64 * 2 + 1 = 129, against 32
    // * 2 + 1 = 65 before. Later Osd fields move up by 64.
    s.Block(Osd).Copy(2).Utf8Text(65, 129, 64).Rest();            // name: 64 characters
    s.Block(Ports).Copy(2).Skip(2).Put16(80).Put16(443).Zero(2);  // httpPort, httpsPort

    Splice& motion = s.Block(MotionDetection);
    motion.Put8(MinObjSize(dayObjectSize)).Put8(MinObjSize(nightObjectSize));
    motion.Put8(5).Put8(5).Put8(1).Put8(1);  // sensitivities, areaWidth, areaHeight
    motion.Put8(1).Zero(95).Zero(2);         // areaBitmask
    return s.Finish();
}

int Downgrade_Settings_V10241007(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10241007, 0x10241004>(src, dst);
    // Read from MotionDetection, where the upgrade put the day value first and the night value
    // second; the loop below hands them out in that profile order.
    uint32_t objectSizes[2] = {s.Src8(MotionDetection, 0) * 20u, s.Src8(MotionDetection, 1) * 20u};
    Splice& video = s.Block(Video);
    video.Copy(4);
    for (uint32_t objectSize : objectSizes) {
        video.Copy(50).Skip(2).Put32(objectSize).Zero(2);
    }
    video.Rest();

    s.Block(Osd).Copy(2).Utf8Text(129, 65, 32).Rest();
    s.Block(Ports).Copy(2).Zero(2).SkipRest();
    return s.Finish();
}

int Upgrade_Settings_V10241122(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10241007, 0x10241122>(prev, dst);
    s.Block(Syslog).Copy(260).Put8(6).Zero(3);            // level
    // Opens a gap of 512 bytes in the middle of the block, so the fields behind it move from +512
    // to +1024. The downgrade skips the same range.
    s.Block(FaceDetection).CopyTo(512).Zero(512).Rest();  // request
    s.Block(Users).Zero(680);
    return s.Finish();
}

int Downgrade_Settings_V10241122(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10241122, 0x10241007>(src, dst);
    s.Block(Syslog).Copy(260).SkipRest();
    s.Block(FaceDetection).CopyTo(512).Skip(512).Rest();
    return s.Finish();
}

int Upgrade_Settings_V10241204(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10241122, 0x10241204>(prev, dst);
    s.Set8(Common, 494, 1);       // useDifferentCallPicture
    s.Set8(WiegandReader, 3, 1);  // enableSupply
    Splice& ble = s.Block(Ble);
    ble.Put8(0).Put8(1).Put8(0);                    // enable, button_enable, app_enable
    // The cast stores the negative value in two's complement through the unsigned writer, so a
    // reader has to take these four bytes as signed.
    ble.Put8(0).Put32(static_cast<uint32_t>(-76));  // distance: enable, triggered_rssi
    ble.Zero(3).Put8(0).Put8(0).Zero(3);            // translate_only_uid, reverse_data_order_uid
    return s.Finish();
}

int Downgrade_Settings_V10241204(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10241204, 0x10241122>(src, dst);
    s.Set8(Common, 494, 0);
    s.Set8(WiegandReader, 3, 0);
    return s.Finish();
}

int Upgrade_Settings_V10250214(void* dst, const void* prev) {
    LayoutStep s = MainStep<0x10241204, 0x10250214>(prev, dst);
    uint8_t conciergeButton = s.Src8(Common, 85) != 0 ? 1 : 0;  // conciergeNumber not empty
    // conciergeButtonEnable at +85 moves the rest up by one; useGateMode at new +496
    s.Block(Common).CopyTo(85).Put8(conciergeButton).CopyTo(495).Skip(1).Put8(0).Zero(3);
    s.Block(WiegandReader).Copy(4).Put8(0).Zero(3);  // ledMode
    return s.Finish();
}

int Downgrade_Settings_V10250214(const void* src, void* dst) {
    LayoutStep s = MainStep<0x10250214, 0x10241204>(src, dst);
    // Skipping +85 moves the following fields back down by one, giving 85 + 410 + 1 = 496 bytes.
    // The enable byte is dropped, and the next upgrade derives it again from whether
    // conciergeNumber is empty.
    s.Block(Common).CopyTo(85).Skip(1).CopyTo(496).Skip(4).Zero(1);
    // Tests the target record, so it must come after the block copy that fills it. dtmfOutMode is
    // at +490 there but at +491 in the source.
    if (s.Dst8(Common, 490) == 2) {  // dtmfOutMode "Inband" is unknown there
        s.Set8(Common, 490, 1);
    }
    s.Block(WiegandReader).Copy(4).SkipRest();
    return s.Finish();
}

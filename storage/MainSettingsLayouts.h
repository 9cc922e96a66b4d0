// Every layout of the main settings record as a row of block sizes, oldest first. The block
// offsets of any layout follow from the sizes; each layout's total is checked at compile time.
#pragma once

#include <cstdint>

#include "storage/SettingsLayoutEditor.h"

namespace MainBlock {
// The fixed order of the blocks; a layout that lacks a block gives it size 0.
enum Id : uint8_t {
    Sip,
    SystemAudio,  // the SIP line's audio block ("sip_audio") until the two audio blocks merged
    Video,
    DeviceIo,
    Common,
    IotCloud,
    WiegandReader,
    NfcReader,
    Ftp,
    PhotoEvents,
    Syslog,
    FtpUpdates,
    FtpBackup,
    FaceDetection,
    Display,
    Security,
    AppAudio,  // the handset line's audio block ("ukd_audio") until the two audio blocks merged
    AudioNotify,
    Osd,
    AudioRtsp,
    UkdDevice,
    UkdNotifyMode,
    AutoKeyCollection,
    DoorOpenAnyKey,
    FreePassage,
    IncomingCall,
    WebRtc,
    Ports,
    MotionDetection,
    Users,
    Ble,
    Spare,  // the zero tail of the first layout
    Count
};
constexpr Id SipAudio = SystemAudio;
constexpr Id UkdAudio = AppAudio;
}  // namespace MainBlock

struct MainLayout {
    uint32_t version;
    uint32_t size;
    uint16_t blocks[MainBlock::Count];

    constexpr uint32_t Sum() const {
        uint32_t sum = 0;
        for (uint16_t b : blocks) {
            sum += b;
        }
        return sum;
    }
    constexpr uint32_t Offset(int block) const {
        uint32_t offset = 0;
        for (int b = 0; b < block; ++b) {
            offset += blocks[b];
        }
        return offset;
    }
    LayoutView View() const { return LayoutView{size, blocks, MainBlock::Count}; }
};

constexpr int kMainLayoutCount = 72;

namespace MainLayoutData {

struct BlockSize {
    MainBlock::Id block;
    uint16_t size;
};
// One layout as the previous one with some blocks resized (0 removes, a new block appears).
struct Change {
    uint32_t version;
    uint32_t size;
    BlockSize blocks[4];
};

using namespace MainBlock;

// clang-format off
constexpr MainLayout kFirst = {0x4167, 16372, {
    260, 1044, 56, 6144, 436, 276, 4, 8, 384, 1024, 100, 448, 0, 688, 128, 12, 1044,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4316}};
constexpr MainLayout kSecond = {0x417C, 14536, {
    1036, 1044, 80, 6144, 440, 404, 4, 8, 576, 1024, 260, 640, 596, 1092, 128, 12, 1044,
    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

constexpr Change kChanges[kMainLayoutCount - 2] = {
    {0x417D, 14540, {{Video, 84}}},
    {0x417E, 14540, {}},
    {0x417F, 14540, {}},
    {0x4180, 14548, {{Video, 92}}},
    {0x4181, 14620, {{Osd, 72}}},
    {0x4182, 14624, {{WiegandReader, 8}}},
    {0x4183, 14624, {}},
    {0x4184, 14632, {{SipAudio, 1048}, {UkdAudio, 1048}}},
    {0x4185, 14640, {{AudioRtsp, 8}}},
    {0x4186, 16176, {{DeviceIo, 7680}}},
    {0x4187, 16180, {{Video, 96}}},
    {0x4188, 16192, {{Common, 452}}},
    {0x4189, 16196, {{Video, 100}}},
    {0x418A, 16228, {{UkdDevice, 32}}},
    {0x418B, 16228, {}},
    {0x418C, 16232, {{UkdDevice, 31}, {AutoKeyCollection, 5}}},
    {0x418D, 16228, {{WiegandReader, 4}}},
    {0x418E, 16232, {{Video, 104}}},
    {0x418F, 16240, {{Video, 112}}},
    {0x4190, 16240, {}},
    {0x4191, 16308, {{UkdDevice, 32}, {AutoKeyCollection, 4}, {IncomingCall, 68}}},
    {0x4192, 16320, {{Video, 124}}},
    {0x4193, 16308, {{IotCloud, 392}}},
    {0x4194, 16296, {{Common, 440}}},
    {0x4195, 16352, {{Video, 180}}},
    {0x4196, 16096, {{FaceDetection, 836}}},
    {0x4197, 16096, {}},
    {0x4198, 16096, {}},
    {0x4199, 16100, {{Osd, 76}}},
    {0x419A, 16100, {}},
    {0x419B, 16100, {}},
    {0x419C, 16100, {}},
    {0x419D, 16088, {{Common, 428}}},
    {0x419E, 16088, {}},
    {0x419F, 16072, {{FaceDetection, 820}}},
    {0x41A0, 16072, {}},
    {0x41A1, 16076, {{FaceDetection, 824}}},
    {0x41A2, 16072, {{FaceDetection, 820}}},
    {0x41A3, 16072, {}},
    {0x41A4, 16072, {}},
    {0x41A5, 16392, {{WebRtc, 320}}},
    {0x41A6, 16392, {}},
    {0x10221221, 16396, {{AudioNotify, 8}}},
    {0x10230119, 16396, {{AudioNotify, 4}, {Common, 432}}},
    {0x10230127, 16460, {{Common, 496}}},
    {0x10230207, 16460, {}},
    {0x10230327, 16560, {{Display, 228}}},
    {0x10230419, 16560, {}},
    {0x10230516, 16560, {}},
    {0x10230529, 16560, {}},
    {0x10230622, 16564, {{UkdNotifyMode, 4}}},
    {0x10230629, 16564, {}},
    {0x10230718, 16564, {}},
    {0x10230831, 16568, {{Osd, 80}}},
    {0x10231018, 16572, {{UkdDevice, 36}}},
    {0x10231123, 16572, {}},
    {0x10231221, 16584, {{Common, 500}, {Display, 236}}},
    {0x10240130, 16584, {{Common, 496}, {AudioNotify, 8}}},
    {0x10240226, 16596, {{NfcReader, 12}, {Osd, 88}}},
    {0x10240503, 16600, {{Video, 184}}},
    {0x10240514, 15580, {{AppAudio, 28}}},
    {0x10240606, 15588, {{AppAudio, 32}, {Ports, 4}}},
    {0x10240717, 17700, {{AppAudio, 36}, {UkdDevice, 2144}}},
    {0x10240723, 17704, {{DoorOpenAnyKey, 4}}},
    {0x10240906, 17736, {{FreePassage, 32}}},
    {0x10241004, 17736, {}},
    {0x10241007, 17900, {{Video, 176}, {Osd, 152}, {Ports, 8}, {MotionDetection, 104}}},
    {0x10241122, 19096, {{Syslog, 264}, {FaceDetection, 1332}, {Users, 680}}},
    {0x10241204, 19112, {{Ble, 16}}},
    {0x10250214, 19120, {{Common, 500}, {WiegandReader, 8}}},
};
// clang-format on

struct Table {
    MainLayout at[kMainLayoutCount];
};

constexpr Table Build() {
    Table table{};
    table.at[0] = kFirst;
    table.at[1] = kSecond;
    for (int i = 2; i < kMainLayoutCount; ++i) {
        const Change& change = kChanges[i - 2];
        MainLayout layout = table.at[i - 1];
        layout.version = change.version;
        layout.size = change.size;
        for (const BlockSize& resized : change.blocks) {
            if (resized.size != 0) {
                layout.blocks[resized.block] = resized.size;
            }
        }
        table.at[i] = layout;
    }
    return table;
}

constexpr bool SizesAddUp(const Table& table) {
    for (const MainLayout& layout : table.at) {
        if (layout.Sum() != layout.size) {
            return false;
        }
    }
    return true;
}

}  // namespace MainLayoutData

inline constexpr MainLayoutData::Table kMainLayouts = MainLayoutData::Build();
static_assert(MainLayoutData::SizesAddUp(kMainLayouts), "a layout's blocks do not add up to it");

// Index in kMainLayouts (entry number - 1), or -1.
constexpr int MainLayoutIndex(uint32_t version) {
    for (int i = 0; i < kMainLayoutCount; ++i) {
        if (kMainLayouts.at[i].version == version) {
            return i;
        }
    }
    return -1;
}

// The layout of a version known at compile time.
template <uint32_t Version>
constexpr const MainLayout& MainLayoutOf() {
    static_assert(MainLayoutIndex(Version) >= 0, "not a layout of the main settings record");
    return kMainLayouts.at[MainLayoutIndex(Version)];
}

// The layout of a stored version, or null.
inline const MainLayout* FindMainLayout(uint32_t version) {
    int index = MainLayoutIndex(version);
    return index < 0 ? nullptr : &kMainLayouts.at[index];
}

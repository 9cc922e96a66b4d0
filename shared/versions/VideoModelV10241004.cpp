/*
 * Reads and writes the older forms of the video section with one shared implementation,
 * VideoSectionModel, which takes its offsets and closing keys from a Places table. The two
 * concrete classes differ only in the table they pass. The image model here has its own key table,
 * while channels and snapshot reuse the current layout's classes.
 */
#include "shared/versions/VideoModelV10241004.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size.
const RecordKey kImageKeys[] = {
    {"irThreshold", RecordKind::Unsigned, 0, 4, 0},
    {"irHystWidth", RecordKind::Unsigned, 4, 4, 0},
    {"irExposureWindow", RecordKind::Unsigned, 8, 4, 0},
    {"irMode", RecordKind::Signed, 12, 4, 0},
    {"irBrightness", RecordKind::Unsigned, 16, 4, 0},
    {"wdrEnabled", RecordKind::Flag, 20, 1, 0},
    {"wdrLevel", RecordKind::Unsigned, 21, 4, 0},
    {"lightCompensationMode", RecordKind::Signed, 42, 4, 0},
    {"lightCompensationValue", RecordKind::Byte, 46, 1, 0},
    {"hue", RecordKind::Byte, 29, 1, 0},
    {"luma", RecordKind::Byte, 30, 1, 0},
    {"contrast", RecordKind::Byte, 31, 1, 0},
    {"saturation", RecordKind::Byte, 32, 1, 0},
    {"noiseReduction2D", RecordKind::Byte, 37, 1, 0},
    {"noiseReduction3D", RecordKind::Signed, 38, 4, 0},
    {"gammaMode", RecordKind::Signed, 33, 4, 0},
    {"minRectSize", RecordKind::Unsigned, 50, 4, 0},
};

const RecordKey kLeadingKeys[] = {
    {"brc", RecordKind::Signed, 0, 4, 0},
};

const RecordKey kTrailingKeysV10241004[] = {
    {"use5m", RecordKind::Flag, 180, 1, 0},
    {"allMediaRotate", RecordKind::Flag, 181, 1, 0},
};

// The offsets follow from the block sizes: "dayTime" at 4 plus 56 gives "nightTime" at 60, plus 56
// gives the first channel at 116. Three channels of 20 bytes lead to the snapshot at 176, and its
// 4 bytes to the trailing keys at 180.
const VideoSectionModel::Places kPlacesV10241004 = {
    {116, 136, 156}, 176, 4, 60, kTrailingKeysV10241004, 2,
};

// Same places, but the section ends with the snapshot at byte 180, so there are no trailing keys
// to add.
const VideoSectionModel::Places kPlacesV10240226 = {
    {116, 136, 156}, 176, 4, 60, nullptr, 0,
};

}  // namespace

VideoImageModelV10241004::VideoImageModelV10241004(const uint8_t* block) {
    AddKeys(kImageKeys, block);
}

// places_ keeps a reference, not a copy, so the table passed in must outlive the model; the ones
// used here are static.
VideoSectionModel::VideoSectionModel(const Places& places, const uint8_t* block) : places_(places) {
    const uint8_t* channelBlocks[VideoChannelsListV10250214::kChannelCount];
    for (int i = 0; i < VideoChannelsListV10250214::kChannelCount; ++i) {
        channelBlocks[i] = block + places.channels[i];
    }
    channels_.reset(new VideoChannelsListV10250214(channelBlocks));
    snapshot_.reset(new VideoSizeModelV10250214(block + places.snapshot));
    dayTime_.reset(new VideoImageModelV10241004(block + places.dayTime));
    nightTime_.reset(new VideoImageModelV10241004(block + places.nightTime));

    // From here the calls set the document order, which is not the block's order: "channels" comes
    // before "dayTime" although it lies behind it in the block.
    AddKeys(kLeadingKeys, block);
    InsertValue("channels", channels_.get(), false);
    InsertValue("snapshotChannel", snapshot_.get(), false);
    InsertValue("dayTime", dayTime_.get(), false);
    InsertValue("nightTime", nightTime_.get(), false);
    AddKeys(places.trailingKeys, places.trailingKeyCount, block);
}

VideoSectionModel::~VideoSectionModel() = default;

// Checks the section's own keys first, then the sub-objects, and stops at the first refusal so
// that its details stay in read.
bool VideoSectionModel::NumbersFit(FieldRead& read) const {
    return RecordBlockModel::NumbersFit(read) && channels_->NumbersFit(read) &&
           snapshot_->NumbersFit(read) && dayTime_->NumbersFit(read) &&
           nightTime_->NumbersFit(read);
}

// The section's own keys and the sub-blocks occupy separate byte ranges, so no write here
// overwrites another. The offsets must be the ones the constructor read from, hence the kept
// places_.
bool VideoSectionModel::WriteBlock(uint8_t* block) {
    WriteKeys(block);
    uint8_t* channelBlocks[VideoChannelsListV10250214::kChannelCount];
    for (int i = 0; i < VideoChannelsListV10250214::kChannelCount; ++i) {
        channelBlocks[i] = block + places_.channels[i];
    }
    channels_->WriteChannels(channelBlocks);
    snapshot_->WriteBlock(block + places_.snapshot);
    dayTime_->WriteBlock(block + places_.dayTime);
    nightTime_->WriteBlock(block + places_.nightTime);
    return true;
}

VideoModelV10241004::VideoModelV10241004(const uint8_t* block)
    : VideoSectionModel(kPlacesV10241004, block) {}

VideoModelV10240226::VideoModelV10240226(const uint8_t* block)
    : VideoSectionModel(kPlacesV10240226, block) {}

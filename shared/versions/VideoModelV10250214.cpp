/*
 * Maps the current video section to a document of channels, snapshot size and two image blocks,
 * and back. The section model works out where each sub-block starts and passes the pointers down,
 * so the sub-models know only offsets within their own block. Parsing never replaces a channel:
 * each parsed element is a temporary whose values are copied into the held channel of the same id.
 * Checking and writing then go through those held channels.
 */
#include "shared/versions/VideoModelV10250214.h"

#include "log/Log.h"

namespace {

// Places inside the section's block.
constexpr unsigned kChannelBlocks[VideoChannelsListV10250214::kChannelCount] = {108, 128, 148};
// The last channel at 148 takes 20 bytes, which gives 168; the 4-byte size then ends at 172, where
// the trailing keys start.
constexpr unsigned kSnapshotBlock = 168;
// The 4 bytes of "brc" come first. Each image block takes 52 bytes, so night starts at 4 + 52 = 56
// and the channels at 56 + 52 = 108.
constexpr unsigned kDayTimeBlock = 4;
constexpr unsigned kNightTimeBlock = 56;

// Per key: name, kind, offset in the block, width in the record, text buffer size.
const RecordKey kChannelKeys[] = {
    {"size", RecordKind::Signed, 0, 4, 0},    {"fps", RecordKind::Signed, 4, 4, 0},
    {"bitrate", RecordKind::Signed, 8, 4, 0}, {"sip", RecordKind::Flag, 12, 1, 0},
    {"webrtc", RecordKind::Flag, 13, 1, 0},   {"profile", RecordKind::Signed, 14, 4, 0},
};

const RecordKey kSizeKeys[] = {
    {"size", RecordKind::Signed, 0, 4, 0},
};

// Rows are in document order, so the offsets jump: "lightCompensationMode" at 42 comes before
// "hue" at 29. Fields are packed without alignment, as "wdrLevel" at 21 shows. Bytes 25 to 28 and
// those from 47 on belong to no key, so writing leaves them as they were.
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
};

// The keys before and after the sub-objects, in document order.
const RecordKey kLeadingKeys[] = {
    {"brc", RecordKind::Signed, 0, 4, 0},
};
const RecordKey kTrailingKeys[] = {
    {"use5m", RecordKind::Flag, 172, 1, 0},
    {"allMediaRotate", RecordKind::Flag, 173, 1, 0},
};

}  // namespace

VideoChannelModelV10250214::VideoChannelModelV10250214(int id, const uint8_t* block) {
    // The id is inserted apart from kChannelKeys because it has no place in the block.
    this->id = InsertValue("id", id, false);
    AddKeys(kChannelKeys, block);
}

VideoChannelsListV10250214::VideoChannelsListV10250214(const uint8_t* const blocks[kChannelCount])
    : JsonArray(true) {
    items.reserve(kChannelCount);
    for (int i = 0; i < kChannelCount; ++i) {
        // The pointer ends up both in items and in channels_. The unique_ptr holds the channel
        // until it is in items, and the reserve above keeps push_back from reallocating. channels_
        // itself is a plain array of pointers and frees nothing.
        std::unique_ptr<VideoChannelModelV10250214> channel(
            new VideoChannelModelV10250214(i + 1, blocks[i]));
        items.push_back(channel.get());
        channels_[i] = channel.release();
    }
}

VideoChannelsListV10250214::~VideoChannelsListV10250214() = default;

// The id -1 matches none of the held channels, so an item that never receives an id changes
// nothing. The null block gives zero values.
JsonObject* VideoChannelsListV10250214::CreateItem() {
    return new VideoChannelModelV10250214(-1, nullptr);
}

// An element with id 2 updates the second channel. One with id 7 changes nothing but still returns
// true; only an item of the wrong type or a failed parse gives false.
bool VideoChannelsListV10250214::ProcessParsedItem(void* element, JsonObject* item,
                                                   FieldRead& read) {
    // The fresh item is never kept: it is deleted whatever the outcome.
    std::unique_ptr<JsonObject> parsed(item);
    auto* channel = dynamic_cast<VideoChannelModelV10250214*>(item);
    if (channel == nullptr || !channel->FromJson(element, read)) {
        Log("[E] VideoChannelsList. ProcessParsedItem error");
        return false;
    }
    CopyById(channel);
    return true;
}

// Channels whose id is absent from the other list keep their values, and items of another type are
// skipped.
void VideoChannelsListV10250214::CloneFrom(JsonArray* other) {
    if (other == nullptr || other == this) {
        return;
    }
    for (JsonObject* item : other->items) {
        if (auto* channel = dynamic_cast<VideoChannelModelV10250214*>(item)) {
            CopyById(channel);
        }
    }
}

void VideoChannelsListV10250214::CopyById(VideoChannelModelV10250214* source) {
    for (VideoChannelModelV10250214* held : channels_) {
        if (held->id->value == source->id->value) {
            // The ids are equal at this point, so copying the whole channel cannot change the held
            // id, and the set 1, 2, 3 stays intact.
            held->CloneFrom(source);
            return;
        }
    }
}

void VideoChannelsListV10250214::WriteChannels(uint8_t* const blocks[kChannelCount]) {
    for (int i = 0; i < kChannelCount; ++i) {
        channels_[i]->WriteBlock(blocks[i]);
    }
}

VideoSizeModelV10250214::VideoSizeModelV10250214(const uint8_t* block) {
    AddKeys(kSizeKeys, block);
}

VideoImageModelV10250214::VideoImageModelV10250214(const uint8_t* block) {
    AddKeys(kImageKeys, block);
}

// Sub-objects are built first because the document refers to them by pointer. The insertions below
// then fix the document order, which differs from the order in the block.
VideoModelV10250214::VideoModelV10250214(const uint8_t* block) {
    const uint8_t* channelBlocks[VideoChannelsListV10250214::kChannelCount];
    for (int i = 0; i < VideoChannelsListV10250214::kChannelCount; ++i) {
        channelBlocks[i] = block + kChannelBlocks[i];
    }
    channels_.reset(new VideoChannelsListV10250214(channelBlocks));
    snapshot_.reset(new VideoSizeModelV10250214(block + kSnapshotBlock));
    dayTime_.reset(new VideoImageModelV10250214(block + kDayTimeBlock));
    nightTime_.reset(new VideoImageModelV10250214(block + kNightTimeBlock));

    AddKeys(kLeadingKeys, block);
    InsertValue("channels", channels_.get(), false);
    InsertValue("snapshotChannel", snapshot_.get(), false);
    InsertValue("dayTime", dayTime_.get(), false);
    InsertValue("nightTime", nightTime_.get(), false);
    AddKeys(kTrailingKeys, block);
}

VideoModelV10250214::~VideoModelV10250214() = default;

// Looks at channels_ rather than items, the same array WriteChannels uses, so what is checked is
// what gets written.
bool VideoChannelsListV10250214::NumbersFit(FieldRead& read) const {
    for (const VideoChannelModelV10250214* channel : channels_) {
        if (!channel->NumbersFit(read)) {
            return false;
        }
    }
    return true;
}

// The first refusal ends the chain, so read describes that number and not a later one.
bool VideoModelV10250214::NumbersFit(FieldRead& read) const {
    return RecordBlockModel::NumbersFit(read) && channels_->NumbersFit(read) &&
           snapshot_->NumbersFit(read) && dayTime_->NumbersFit(read) &&
           nightTime_->NumbersFit(read);
}

// Uses the same offsets as the constructor. The parts do not overlap, so their order is free.
bool VideoModelV10250214::WriteBlock(uint8_t* block) {
    WriteKeys(block);
    uint8_t* channelBlocks[VideoChannelsListV10250214::kChannelCount];
    for (int i = 0; i < VideoChannelsListV10250214::kChannelCount; ++i) {
        channelBlocks[i] = block + kChannelBlocks[i];
    }
    channels_->WriteChannels(channelBlocks);
    snapshot_->WriteBlock(block + kSnapshotBlock);
    dayTime_->WriteBlock(block + kDayTimeBlock);
    nightTime_->WriteBlock(block + kNightTimeBlock);
    return true;
}

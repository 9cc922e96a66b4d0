// The "video" section of the layouts 0x10241004 and older: 56-byte day and night image blocks
// that end with "minRectSize", so the channels and the keys after them lie 8 bytes higher than in
// the newer layouts; from 0x10240226 down the section has no "use5m" and "allMediaRotate".
#pragma once

#include <cstdint>
#include <memory>

#include "shared/versions/RecordBlockModel.h"
#include "shared/versions/VideoModelV10250214.h"

// "dayTime" and "nightTime", each over its 56-byte image block.
class VideoImageModelV10241004 : public RecordBlockModel {
public:
    explicit VideoImageModelV10241004(const uint8_t* block);
};

// The video section over one table of places; the channel list and the snapshot size are those
// of the current layout, which do not change between layouts.
class VideoSectionModel : public RecordBlockModel {
public:
    struct Places {
        unsigned channels[VideoChannelsListV10250214::kChannelCount];
        unsigned snapshot;
        unsigned dayTime;
        unsigned nightTime;
        const RecordKey* trailingKeys;  // after "nightTime", in document order
        size_t trailingKeyCount;
    };

    ~VideoSectionModel() override;

    bool WriteBlock(uint8_t* block) override;
    bool NumbersFit(FieldRead& read) const override;

protected:
    VideoSectionModel(const Places& places, const uint8_t* block);

private:
    const Places& places_;
    std::unique_ptr<VideoChannelsListV10250214> channels_;
    std::unique_ptr<VideoSizeModelV10250214> snapshot_;
    std::unique_ptr<VideoImageModelV10241004> dayTime_;
    std::unique_ptr<VideoImageModelV10241004> nightTime_;
};

// 0x10241004 to 0x10240503: 184 bytes.
class VideoModelV10241004 : public VideoSectionModel {
public:
    explicit VideoModelV10241004(const uint8_t* block);
};

// 0x10240226 and older: 180 bytes, without "use5m" and "allMediaRotate".
class VideoModelV10240226 : public VideoSectionModel {
public:
    explicit VideoModelV10240226(const uint8_t* block);
};

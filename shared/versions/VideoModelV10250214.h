// The "video" section of the current settings document (layout 0x10250214) and its sub-objects:
// the three-channel list, the snapshot size and the day and night image settings.
#pragma once

#include <cstdint>
#include <memory>

#include "json/JsonArray.h"
#include "shared/versions/RecordBlockModel.h"

// One channel; built from its 20-byte channel block (zero values without one). Its "id" is the
// channel's place and is not stored.
class VideoChannelModelV10250214 : public RecordBlockModel {
public:
    VideoChannelModelV10250214(int id, const uint8_t* block);

    JsonIntField* id;
};

// "channels": always exactly the three channels, ids 1, 2 and 3. A parsed element updates the
// channel of its id; other ids are dropped.
class VideoChannelsListV10250214 : public JsonArray {
public:
    static constexpr int kChannelCount = 3;

    // The three channel blocks, channel 1 first.
    explicit VideoChannelsListV10250214(const uint8_t* const blocks[kChannelCount]);
    ~VideoChannelsListV10250214() override;

    JsonObject* CreateItem() override;
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    // Copies the other list's channels into the channels of the same ids: the three channels
    // stay the ones the list writes.
    void CloneFrom(JsonArray* other) override;

    // Writes the list's own three channels into their blocks, whatever the list holds.
    void WriteChannels(uint8_t* const blocks[kChannelCount]);
    bool NumbersFit(FieldRead& read) const;

private:
    // The first held channel of the source's id takes its values.
    void CopyById(VideoChannelModelV10250214* source);

    VideoChannelModelV10250214* channels_[kChannelCount] = {};
};

// "snapshotChannel".
class VideoSizeModelV10250214 : public RecordBlockModel {
public:
    explicit VideoSizeModelV10250214(const uint8_t* block);
};

// "dayTime" and "nightTime", each over its 52-byte image block.
class VideoImageModelV10250214 : public RecordBlockModel {
public:
    explicit VideoImageModelV10250214(const uint8_t* block);
};

class VideoModelV10250214 : public RecordBlockModel {
public:
    explicit VideoModelV10250214(const uint8_t* block);
    ~VideoModelV10250214() override;

    bool WriteBlock(uint8_t* block) override;
    bool NumbersFit(FieldRead& read) const override;

private:
    std::unique_ptr<VideoChannelsListV10250214> channels_;
    std::unique_ptr<VideoSizeModelV10250214> snapshot_;
    std::unique_ptr<VideoImageModelV10250214> dayTime_;
    std::unique_ptr<VideoImageModelV10250214> nightTime_;
};

// The camera's three encoder channels: one channel's resolution, frame rate, bitrate and profile,
// and the fixed list of channels 1 to 3 that the video section holds under "channels".
#pragma once

#include "json/FieldRead.h"
#include "json/JsonArray.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class VideoChannel : public JsonObject {
public:
    // Id -1, all zero.
    VideoChannel();
    // Reads the block (null: all zero); codes out of range read as 0.
    VideoChannel(int channelId, const VideoChannelBlock* block);
    ~VideoChannel() override;

    // Both turn codes out of range into 0, so that Validate refuses them.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;
    void CloneFrom(JsonObject* other) override;

    bool CloneTo(VideoChannelBlock* block) const;
    // Known size, frame rate and bitrate; channel 3 streams only 640x480.
    bool Validate(FieldRead& read) const;

    JsonIntField* id;  // the channel's position, never stored in the block
    JsonIntField* size;
    JsonIntField* fps;
    JsonIntField* bitrate;
    JsonBoolField* sip;
    JsonBoolField* webrtc;
    JsonIntField* profile;

private:
    void Normalise();
};

// Always exactly channels 1, 2 and 3, in that order. A parsed or copied list updates its channels
// by id: it never gains, loses or replaces one, so first, second and third stay valid.
class VideoChannelsList : public JsonArray {
public:
    // The defaults: 1920x1080, 1280x720 and 640x480, no stream flags.
    VideoChannelsList();
    // Channels 1 to 3 from their blocks; if any block is null, all three take the defaults.
    VideoChannelsList(const VideoChannelBlock* block1, const VideoChannelBlock* block2,
                      const VideoChannelBlock* block3);
    ~VideoChannelsList() override;

    // Removes nothing.
    bool Remove(JsonObject* item) override;
    // Copies the other list's channels into the channels of the same ids.
    void CloneFrom(JsonArray* other) override;
    JsonObject* CreateItem() override;
    // Reads the item and copies it into the channel of its id (none: dropped); the item is
    // destroyed in every case.
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    // True while the list does not hold exactly three channels.
    bool ValidateCount() override;

    // Three valid channels, at most one offered to SIP calls and at most one to WebRTC.
    bool Validate(FieldRead& read);
    bool Validate() {
        FieldRead read;
        return Validate(read);
    }
    void ClearSipFlags();
    // The channel with that id (1 to 3), or null.
    VideoChannel* ById(int channelId) const;

    VideoChannel* first;
    VideoChannel* second;
    VideoChannel* third;

private:
    void CopyById(VideoChannel* source);
};

// Change lines "<section>, <channel>, field: ..." of one channel.
void LogVideoChannelChanges(const VideoChannel& old, const VideoChannel& now,
                            const char* channelTitle, const char* sectionTitle);

// Names of the codes as the change log writes them: "(?x?)" or "??" outside their tables.
const char* VideoSizeName(int code);
const char* VideoFpsName(int code);
const char* VideoBitrateName(int code);
const char* VideoProfileName(int code);

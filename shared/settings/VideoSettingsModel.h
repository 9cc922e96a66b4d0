// The "Video" settings section: bitrate control, the three encoder channels, the snapshot size, the
// camera's day and night image settings and two flags.
#pragma once

#include <cstdint>

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "shared/settings/VideoChannelsList.h"
#include "storage/MainSettingsRecord.h"

// A size code of the channel table, as the snapshot's {"size"}.
class VideoSizeModel : public JsonObject {
public:
    // Null gives size 3.
    explicit VideoSizeModel(const int32_t* value = nullptr);
    ~VideoSizeModel() override;

    // Both turn a size outside 1..9 into 0.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;
    void CloneFrom(JsonObject* other) override;

    bool CloneTo(int32_t* value) const;

    JsonIntField* size;

private:
    void Normalise();
};

// The camera image of one light condition: infrared, wide dynamic range, colour, noise reduction
// and light compensation.
class VideoImageSettingsModel : public JsonObject {
public:
    // Null gives the defaults (exposure window 60, everything else zero).
    explicit VideoImageSettingsModel(const VideoImageBlock* block = nullptr);
    ~VideoImageSettingsModel() override;

    // One-byte members keep their low byte; the reserved bytes are left as they are.
    bool CloneTo(VideoImageBlock* block) const;
    // Exposure window 5..180, brightness at most 10.
    bool Validate(FieldRead& read) const;

    JsonUIntField* irThreshold;
    JsonUIntField* irHystWidth;
    JsonUIntField* irExposureWindow;
    JsonIntField* irMode;
    JsonUIntField* irBrightness;
    JsonBoolField* wdrEnabled;
    JsonUIntField* wdrLevel;
    JsonIntField* lightCompensationMode;
    JsonUCharField* lightCompensationValue;
    JsonUCharField* hue;
    JsonUCharField* luma;
    JsonUCharField* contrast;
    JsonUCharField* saturation;
    JsonUCharField* noiseReduction2D;
    JsonIntField* noiseReduction3D;
    JsonIntField* gammaMode;
};

// Change lines "<section>, <image>, field: ..." of one image.
void LogVideoImageChanges(const VideoImageSettingsModel& old, const VideoImageSettingsModel& now,
                          const char* imageTitle, const char* sectionTitle);

class VideoSettingsModel : public JsonObject {
public:
    VideoSettingsModel();
    // Reads the block; null gives the defaults (channel 3 offered to SIP and WebRTC).
    explicit VideoSettingsModel(const VideoBlock* block);
    ~VideoSettingsModel() override;

    // Both turn a "brc" outside 1..6 into 0.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;
    void CloneFrom(JsonObject* other) override;

    // The reserved bytes are left as they are.
    bool CloneTo(VideoBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const VideoSettingsModel& old) const;

    JsonIntField* brc;
    JsonArrayField* channels;
    JsonObjectField* snapshotChannel;
    JsonObjectField* dayTime;
    JsonObjectField* nightTime;
    JsonBoolField* use5m;
    JsonBoolField* allMediaRotate;

    // The models behind the nested members, owned by the section model.
    VideoChannelsList* channelList;
    VideoSizeModel* snapshot;
    VideoImageSettingsModel* day;
    VideoImageSettingsModel* night;

private:
    void Normalise();
};

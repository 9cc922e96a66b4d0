// The REST API's copy of the intercom's video section: the encoder channels, the bitrate control,
// the day and night image settings, the snapshot size and two camera modes; with the photo event
// code check of the image server settings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/converters/ImageParameterSet.h"

class RefusedKey;

class RequestParams;

// One encoder stream; codes of FrameRateTable, BitrateTable, ResolutionTable and ProfileTable.
struct ApiVideoChannel {
    int32_t fps = 0;
    int32_t bitrate = 0;
    bool sip = false;
    bool webrtc = false;
    int32_t size = 0;
    int32_t profile = 0;
};

class ApiVideoSettings {
public:
    ApiVideoSettings() = default;

    // The "settings/video/get" payload; the result is the valid flag, which only a channel item
    // read whole sets.
    bool FromMqttJson(const std::string& json);
    // The "settings" object of "settings/video/set".
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }
    // Empty when the record is not valid; a code without a name is written "".
    std::string ToRestJson() const;
    // Merges a REST body; false when refused, the record then possibly partly changed.
    bool FromRestJson(const std::string& body);
    // As above, keeping the key of the member refused (a channel by its key).
    bool FromRestJson(const std::string& body, RefusedKey& refused);
    // Channel n from the body's "channel<n>" object and the two stream choices.
    bool ChannelFromRestJson(const RequestParams& params, int32_t n, const std::string& useForSip,
                             const std::string& useForWebrtc);

    int32_t bitrateControl = 1;  // code of RateControlTable
    std::map<int32_t, ApiVideoChannel> channels;
    int32_t snapshotSize = 6;
    ImageParameterSet dayTime;
    ImageParameterSet nightTime;
    bool use5m = false;
    bool allMediaRotate = false;
    bool valid = false;
};

// True when every code is one the panel sends snapshots for; an empty list passes.
bool ValidatePhotoEventCodes(const std::vector<int32_t>& codes);

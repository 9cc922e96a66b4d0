// The "set_video_channels" parameters: the three encoder channels, updated by id.
#pragma once

#include "json/JsonObject.h"
#include "shared/settings/VideoChannelsList.h"

class VideoChannelsParamsModel : public JsonObject {
public:
    VideoChannelsParamsModel();
    ~VideoChannelsParamsModel() override;

    VideoChannelsList* channels;  // owned
};

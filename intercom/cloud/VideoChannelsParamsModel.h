// The "set_video_channels" parameters: the three encoder channels, updated by id.
#pragma once

#include "intercom/settings/VideoChannelsList.h"
#include "json/JsonObject.h"

class VideoChannelsParamsModel : public JsonObject {
public:
    VideoChannelsParamsModel();
    ~VideoChannelsParamsModel() override;

    VideoChannelsList* channels;  // owned
};

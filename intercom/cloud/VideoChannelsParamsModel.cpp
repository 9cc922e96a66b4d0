/*
 * Nests an owned channel list in the request under the key "channels".
 */
#include "intercom/cloud/VideoChannelsParamsModel.h"

VideoChannelsParamsModel::VideoChannelsParamsModel() : channels(new VideoChannelsList()) {
    InsertValue("channels", channels, false);
}

VideoChannelsParamsModel::~VideoChannelsParamsModel() {
    delete channels;
}

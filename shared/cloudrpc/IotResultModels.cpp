/*
 * Builds small JSON answer objects by registering each value with the JsonObject base and keeping
 * the returned field pointer for direct access, and checks a requested channel number.
 */
#include "shared/cloudrpc/IotResultModels.h"

namespace {
constexpr int kTextSize = 256;
}

IotErrorModel::IotErrorModel(const char* uuid, int code, const char* msg) {
    this->uuid = InsertValue("uuid", uuid, kTextSize, true);
    this->code = InsertValue("code", code, true);
    this->msg = InsertValue("msg", msg, kTextSize, true);
}

IotStatusModel::IotStatusModel(const char* uuid, const char* status) {
    this->uuid = InsertValue("uuid", uuid, kTextSize, true);
    this->status = InsertValue("status", status, kTextSize, true);
}

IotSipChannelModel::IotSipChannelModel(int channel) {
    this->channel = InsertValue("channel", channel, false);
}

bool IotSetSipChannelModel::Validate() {
    // The constructor's default of 0 is refused, so a model left unfilled does not pass.
    int value = channel->value;
    return value == -1 || (value >= 1 && value <= 3);
}

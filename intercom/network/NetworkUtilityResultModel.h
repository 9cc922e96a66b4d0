// A network-utility request ("tools/networkutilities/request") and every line of its output
// ("tools/networkutilities/response"): the target or the output text, the utility (0 ping,
// 1 traceroute) and the stop flag, which on a response marks the last one of a run.
#pragma once

#include "json/JsonObject.h"

class NetworkUtilityResultModel : public JsonObject {
public:
    static constexpr int kMessageSize = 2048;
    static constexpr int kPing = 0;
    static constexpr int kTraceroute = 1;

    NetworkUtilityResultModel();
    NetworkUtilityResultModel(const char* text, int utilityValue, bool stopped);
    ~NetworkUtilityResultModel() override;

    JsonStringField* message;
    JsonIntField* utility;
    JsonBoolField* isStoped;
};

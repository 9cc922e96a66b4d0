#include "common/runtime/MqttHandler.h"

#include <cstring>

bool MqttHandler::HasTopic(const char* topic) const {
    if (topic == nullptr) {
        return false;
    }
    for (const char* own : topics_) {
        if (own != nullptr && strcmp(own, topic) == 0) {
            return true;
        }
    }
    return false;
}

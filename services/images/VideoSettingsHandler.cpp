/*
 * Two settings topics are handled here: a video payload is parsed, checked against the field rules
 * and copied into the shared settings record, while a syslog payload goes to HandleSyslogSettings.
 * This code touches the video block of the record only under the storage's lock. The handler
 * registers itself with the connection on construction and keeps references, so the connection and
 * the storage must both outlive it.
 */
#include "services/images/VideoSettingsHandler.h"
#include "shared/settings/FieldRules.h"

#include <cstring>
#include <mutex>

#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "shared/settings/VideoSettingsModel.h"
#include "startup/RemoteSyslogSettings.h"
#include "storage/SettingsStorage.h"

VideoSettingsHandler::VideoSettingsHandler(MqttConnection& connection, SettingsStorage& settings)
    : connection_(connection), settings_(settings) {
    topics_.insert(Topic(TOPIC_SETTINGS_VIDEO_GET));
    topics_.insert(Topic(TOPIC_SETTINGS_SYSLOG_GET));
    connection_.AddHandler(this);
}

VideoSettingsHandler::~VideoSettingsHandler() {
    connection_.RemoveHandler(this);
}

int VideoSettingsHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_SETTINGS_VIDEO_GET)) == 0) {
        OnVideoSettings(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_SETTINGS_SYSLOG_GET)) == 0) {
        HandleSyslogSettings(settings_, payload, length);
    }
    return 0;
}

int VideoSettingsHandler::SnapshotSize() {
    std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
    return settings_.Record().video.snapshotChannelSize;
}

void VideoSettingsHandler::OnVideoSettings(const char* payload, int length) {
    VideoSettingsModel received;
    // A payload that cannot be parsed or breaks a field rule leaves the record as it was.
    if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
        return;
    }
    // Held over both the comparison and the copy, so that the block compared is the block
    // overwritten.
    std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
    VideoBlock& block = settings_.Record().video;
    VideoSettingsModel current(&block);
    if (!received.Equals(&current)) {
        received.CloneTo(&block);
    }
}

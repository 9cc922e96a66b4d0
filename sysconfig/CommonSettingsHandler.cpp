/*
 * Registers for three settings topics and routes each message to the method for its section. The
 * common and cloud sections are parsed and checked first, then compared with the main record under
 * the store's lock, and written only when they differ. Handlers return 1 for a section that was
 * taken or is already current, and 0 for one that was refused.
 */
#include "sysconfig/CommonSettingsHandler.h"
#include "shared/settings/FieldRules.h"

#include <mutex>

#include "common/runtime/MqttConnection.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/IotCloudSettingsModel.h"
#include "startup/RemoteSyslogSettings.h"
#include "storage/SettingsStorage.h"
#include "sysconfig/SyslogSettings.h"

CommonSettingsHandler::CommonSettingsHandler(MqttConnection& connection, SettingsStorage& store)
    : connection_(connection), store_(store) {
    topics_.insert(Topic(TOPIC_SETTINGS_COMMON_GET));
    topics_.insert(Topic(TOPIC_SETTINGS_IOT_GET));
    topics_.insert(Topic(TOPIC_SETTINGS_SYSLOG_GET));
    // Comes after the topics are filled in, so the connection never sees a handler with a partial
    // set.
    connection_.AddHandler(this);
}

CommonSettingsHandler::~CommonSettingsHandler() {
    connection_.RemoveHandler(this);
}

void CommonSettingsHandler::OnConnected() {
    connection_.Publish(Topic(TOPIC_USERS_LIST_RETRIEVE_RTSP), "1", 0);
}

int CommonSettingsHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (payload == nullptr || length < 0) {
        return 0;
    }
    if (StrEqual(topic, Topic(TOPIC_SETTINGS_COMMON_GET), -1)) {
        return OnCommon(payload, length);
    }
    if (StrEqual(topic, Topic(TOPIC_SETTINGS_IOT_GET), -1)) {
        return OnIotCloud(payload, length);
    }
    if (StrEqual(topic, Topic(TOPIC_SETTINGS_SYSLOG_GET), -1)) {
        return OnSyslog(payload, length);
    }
    return 0;
}

int CommonSettingsHandler::OnCommon(const char* payload, int length) {
    CommonSettingsModel received;
    // Parsed and checked before the lock is taken, so a bad payload leaves the record untouched.
    if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
        return 0;
    }
    int32_t size;
    {
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        CommonBlock& block = store_.Record().common;
        CommonSettingsModel current(&block);
        // A repeated, unchanged section ends here and does not restart the log daemon.
        if (current.Equals(&received)) {
            return 1;
        }
        if (!WriteModelBlock(received, &block)) {
            return 0;
        }
        // Copied while the lock is held, so that the daemon start below can run without holding
        // it.
        size = block.logBufSize;
    }
    StartSyslogd(size);
    return 1;
}

int CommonSettingsHandler::OnIotCloud(const char* payload, int length) {
    IotCloudSettingsModel received;
    if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(store_.Lock());
    IotCloudBlock& block = store_.Record().iot_cloud;
    IotCloudSettingsModel current(&block);
    // An unchanged section counts as handled, not as a failure.
    if (current.Equals(&received)) {
        return 1;
    }
    return WriteModelBlock(received, &block) ? 1 : 0;
}

int CommonSettingsHandler::OnSyslog(const char* payload, int length) {
    return HandleSyslogSettings(store_, payload, length) ? 1 : 0;
}

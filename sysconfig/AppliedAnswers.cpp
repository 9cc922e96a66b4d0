/*
 * Turns an errno or a result word into a one-line JSON message on the answer topic, with level 0
 * for success and 1 for trouble.
 */
#include "sysconfig/AppliedAnswers.h"

#include <cerrno>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"

namespace {

void PublishLine(MqttConnection& connection, int level, const std::string& line, int retain) {
    // The lines are ours and carry no quote or backslash.
    const std::string json = "{\"p\":" + std::to_string(level) + ",\"m\":\"" + line + "\"}";
    connection.Publish(Topic(TOPIC_SYSCONFIG_ANSWERS), json.c_str(), retain);
}

}  // namespace

// A full disk, an exceeded quota and the file size limit share one word; other errors give the
// general one.
AppliedWord FailedWriteWord(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? AppliedWord::kStorageFull
                                                                : AppliedWord::kNotWritten;
}

void AnswerApplied(MqttConnection& connection, const char* getTopic, AppliedWord word) {
    if (MqttCurrentTag() == 0 || word == AppliedWord::kNone) {
        return;
    }
    PublishLine(connection, word == AppliedWord::kApplied ? 0 : 1,
                SettingsAppliedLine(getTopic, word), 0);
}

void AnswerReady(MqttConnection& connection) {
    // Retained, so a later subscriber still receives it, unlike the per-section answers.
    PublishLine(connection, 0, kSettingsApplierReady, 1);
}

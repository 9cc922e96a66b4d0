/*
 * Finds the payload limit of an upload topic by a linear search of a fixed table whose rows pair a
 * catalogue index with a byte count.
 */
#include "common/text/SoundUploadLimits.h"

#include "common/text/TopicCatalogue.h"

int32_t LargestSoundUpload(const std::string& uploadTopic) {
    static const struct {
        TopicId topic;
        int32_t largest;
    } kLimits[] = {
        {TOPIC_SOUND_UPLOAD_DOPEN, kLargestSoundUpload},
        {TOPIC_SOUND_UPLOAD_ERROR, 102399},
        {TOPIC_SOUND_UPLOAD_KEYPRESSED, 102399},
        {TOPIC_SOUND_UPLOAD_RINGING, kLargestSoundUpload},
        {TOPIC_SOUND_UPLOAD_CUSTOMSITUAT, kLargestSoundUpload},
        {TOPIC_SOUND_UPLOAD_EXTREMESITUAT, kLargestSoundUpload},
        {TOPIC_SOUND_UPLOAD_NOTIFYTENANTS, kLargestSoundUpload},
        {TOPIC_SOUND_UPLOAD_ENDCONVERSATION, 51199},
    };
    // Rows hold catalogue indexes, so each is turned into its text for the comparison; without a
    // match the result is 0.
    for (const auto& limit : kLimits) {
        if (uploadTopic == Topic(limit.topic)) {
            return limit.largest;
        }
    }
    return 0;
}

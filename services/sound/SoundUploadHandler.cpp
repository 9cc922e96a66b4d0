/*
 * Uploaded sounds are stored and deleted here, with one topic for each replaceable sound and one
 * shared topic for deletion. The topic of an upload selects a sound number, and UploadedSoundPath
 * turns that into the target file, so the sender never supplies a path. An upload is checked for
 * size, written to a temporary file and renamed over the target. The playing threads look for the
 * same files when a sound starts, so a change needs no message to them.
 */
#include "services/sound/SoundUploadHandler.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/system/SystemHelper.h"
#include "common/text/SoundUploadLimits.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "services/sound/SoundFiles.h"
#include "storage/SoundMessageModel.h"

namespace {

struct UploadTopic {
    TopicId topic;
    int sound;
};

// The numbers must agree with the table behind UploadedSoundPath: 4, for example, leads to
// /storage1/VError.pcm. Numbers 3 and 7 are left out because they have no file there.
const UploadTopic kUploads[] = {
    {TOPIC_SOUND_UPLOAD_DOPEN, 2},          {TOPIC_SOUND_UPLOAD_ERROR, 4},
    {TOPIC_SOUND_UPLOAD_KEYPRESSED, 5},     {TOPIC_SOUND_UPLOAD_RINGING, 6},
    {TOPIC_SOUND_UPLOAD_CUSTOMSITUAT, 8},   {TOPIC_SOUND_UPLOAD_EXTREMESITUAT, 9},
    {TOPIC_SOUND_UPLOAD_NOTIFYTENANTS, 10}, {TOPIC_SOUND_UPLOAD_ENDCONVERSATION, 11},
};

const UploadTopic* FindUpload(const char* topic) {
    for (const UploadTopic& upload : kUploads) {
        if (strcmp(topic, Topic(upload.topic)) == 0) {
            return &upload;
        }
    }
    return nullptr;
}

}  // namespace

SoundUploadHandler::SoundUploadHandler(MqttConnection& connection) : connection_(connection) {
    for (const UploadTopic& upload : kUploads) {
        topics_.insert(Topic(upload.topic));
    }
    topics_.insert(Topic(TOPIC_SOUND_DELETE));
    connection_.AddHandler(this);
}

SoundUploadHandler::~SoundUploadHandler() {
    connection_.RemoveHandler(this);
}

int SoundUploadHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_SOUND_DELETE)) == 0) {
        Delete(payload, length);
    } else if (FindUpload(topic) != nullptr) {
        Upload(topic, payload, length);
    }
    return 1;
}

bool SoundUploadHandler::IsSizeAllowed(const char* topic, int length) {
    // The topic is looked up first, so the limit is only asked for a known upload topic. Empty and
    // negative lengths are refused as well.
    return FindUpload(topic) != nullptr && length >= 1 && length <= LargestSoundUpload(topic);
}

void SoundUploadHandler::Upload(const char* topic, const char* data, int length) {
    if (!IsSizeAllowed(topic, length)) {
        Log("[E] Couldn't save: file is too large");
        return;
    }
    Log("[I] Saving sound file with size = %u", static_cast<unsigned>(length));
    // FindUpload cannot return null here, because IsSizeAllowed has already refused unknown
    // topics.
    if (SaveSoundFile(UploadedSoundPath(FindUpload(topic)->sound), data, length)) {
        Log("[C] File successfully uploaded");
    }
}

// The target is replaced only after the whole content was written, so a failed upload leaves the
// previous sound in place. Each failure after the temporary file was made removes it again.
bool SoundUploadHandler::SaveSoundFile(const char* file, const char* data, int length) {
    std::string target = DevicePath(file);
    // The temporary file lies beside the target because rename works only within one file system.
    // mkostemp needs the six X at the very end and overwrites them in place with the name it
    // chose.
    std::string temporary = target + ".XXXXXX";
    // mkostemp makes the file 0600.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        Log("[E] Couldn't open file [%s] for writing! Reason: %s", file, strerror(errno));
        return false;
    }
    ssize_t written = write(fd, data, static_cast<size_t>(length));
    close(fd);
    // A short write counts as a failure just like -1, so a truncated sound never reaches the
    // target.
    if (written != length) {
        Log("[E] File [%s] cannot be loaded, there is not enough memory", file);
        unlink(temporary.c_str());
        return false;
    }
    // Replaces an existing file in one step. A thread that has the old file open reads it to its
    // end; a looping sound gets the new one at its next pass.
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        Log("[E] Couldn't open file [%s] for writing! Reason: %s", file, strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void SoundUploadHandler::Delete(const char* payload, int length) {
    SoundMessageModel message;
    if (!message.FromJsonString(payload, length)) {
        return;
    }
    // Only the uploaded file is looked up, so the factory sound stays and is played again after
    // the deletion. A number without a sound gives an empty path and is ignored.
    const char* path = UploadedSoundPath(message.msg->value);
    if (path[0] == '\0') {
        return;
    }
    // The sender waits for a line either way: silence would leave it guessing.
    if (!SystemHelper::FileExists(path)) {
        Log("[W] File [%s] not found, nothing to delete", path);
        return;
    }
    // A pass already reading the file can go on, as the data lasts until its descriptor is closed.
    if (unlink(DevicePath(path).c_str()) != 0) {
        Log("[E] Couldn't delete file [%s]! Reason: %s", path, strerror(errno));
        return;
    }
    Log("[C] File successfully deleted");
}

// The settings cache's requests to the device: its data, a factory reset, the display picture and
// the sounds, each answered by its owner on its own answer topic.
#include "api/clients/SettingsCache.h"

#include <utility>

#include "api/clients/CameraUpdateClient.h"
#include "api/clients/ChangeEnvelope.h"
#include "api/server/TextUtilities.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "common/payloads/ClearAreas.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"

namespace {

// The answers of the other programs (lines on their own answer topics), compared whole.
constexpr char kImageUploaded[] = R"({"p":0,"m":"Display image uploaded"})";
// These lines are matched character for character, quotes and spacing included, so they have to
// change together with the program that sends them.
constexpr char kSoundUploaded[] = R"({"p":0,"m":"File successfully uploaded"})";
constexpr char kSoundDeleted[] = R"({"p":0,"m":"File successfully deleted"})";
// The sound program's line for a sound that has no uploaded file.
constexpr char kSoundNotFound[] = "not found, nothing to delete";

constexpr char kDeviceModel[] = "QX-5050";
// What the intercom's lines say when it took a factory reset or a restart from the API.
constexpr char kFactoryResetStarted[] = "Factory reset started from 'API'";
constexpr char kRebootStarted[] = "Device was rebooted by API";

// A request's own answer: the keeper's success line, or its failure; none in time is no verdict.
SettingsVerdict::Kind AnswerVerdict(const std::string& answer, const char* success) {
    // Emptiness is tested first, because a silent owner would otherwise count as a refusal. Any
    // other text that differs from the success line, even by one space, gives kRefused.
    if (answer.empty()) {
        return SettingsVerdict::kNoVerdict;
    }
    return answer == success ? SettingsVerdict::kTaken : SettingsVerdict::kRefused;
}

}  // namespace

// The lock is held through the wait, so deviceInfoSlot_ serves one refresh at a time and a second
// caller waits for the first to end. The result of the send is not looked at: a failed one shows
// only as an empty answer, hence false.
bool SettingsCache::RefreshDeviceInfo() {
    std::lock_guard<std::mutex> one(deviceInfoTurn_);
    {
        // Opened before the publish, since the answer may arrive before the wait begins. The tag
        // covers only the send and is dropped before waiting.
        const TagScope tag(deviceInfoSlot_.Open());
        Publish(Topic(TOPIC_DEVICE_INFO_REFRESH), UnixTimeText(), 0);
    }
    return !deviceInfoSlot_.Wait(kSectionWaitMs).empty();
}

SettingsVerdict SettingsCache::RequestFactoryReset(int32_t ignoredMembers,
                                                   const std::string& userName) {
    JsonStringBuilder json;
    json.AddString("name", kDeviceModel)
        .AddInt("area", CLEAR_AREA_FACTORY_RESET)
        .AddInt("ignoredMembers", ignoredMembers)
        .AddInt("whichIsInterface", CHANGE_ORIGIN_API)
        .AddString("whoIsUser", userName);
    return SendAnsweredByLine(TOPIC_DEVICE_CLEAR, json.Finish(), kFactoryResetStarted);
}

SettingsVerdict SettingsCache::RequestReboot(const std::string& userName) {
    return SendAnsweredByLine(TOPIC_DEVICE_HARDRESET,
                              CameraUpdateClient::HardResetText(true, userName), kRebootStarted);
}

// Sends one command under the log slot's tag and judges the line that comes back. The caller
// blocks for up to kCommandWaitMs, with logSlotTurn_ held, so requests sharing this slot cannot
// take each other's answers.
SettingsVerdict SettingsCache::SendAnsweredByLine(TopicId topic, const std::string& text,
                                                  const char* mark) {
    std::lock_guard<std::mutex> one(logSlotTurn_);
    SettingsVerdict verdict;
    {
        const TagScope tag(logSlot_.Open());
        if (Publish(Topic(topic), text, 0) != 0) {
            verdict.kind = SettingsVerdict::kNotSent;
            return verdict;
        }
    }
    // A failed send has already returned above, so an empty answer here means the command went out
    // and its outcome is unknown.
    const std::string answer = logSlot_.Wait(kCommandWaitMs);
    std::string line;
    RequestParams(answer).GetString("m", line);
    // Another line under the request's tag is the intercom's refusal.
    verdict.kind = answer.empty()                         ? SettingsVerdict::kNoVerdict
                   : line.find(mark) != std::string::npos ? SettingsVerdict::kTaken
                                                          : SettingsVerdict::kNoSection;
    return verdict;
}

// SetNfcSecureSettings copies the sender under this same lock and calls the copy after releasing
// it. A replaced sender may therefore still be running when this returns, so what it uses must
// outlive that call. With an empty sender, that change is published directly.
void SettingsCache::SetCommandSender(CommandSender sender) {
    std::lock_guard<std::mutex> lock(commandSenderLock_);
    commandSender_ = std::move(sender);
}

SettingsVerdict::Kind SettingsCache::UploadDisplayImage(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> one(logSlotTurn_);
    // The picture travels as JSON integers, one for each byte: bytes 7 and 255 become the items 7
    // and 255 under "bitmap".
    JsonStringBuilder bitmap(true);
    bitmap.AddIntItems(image);
    JsonStringBuilder json;
    json.AddRawValue("bitmap", bitmap.Finish());
    {
        const TagScope tag(logSlot_.Open());
        if (Publish(Topic(TOPIC_IMAGE_UPLOAD), json.Finish(), 0) != 0) {
            return SettingsVerdict::kNotSent;
        }
    }
    return AnswerVerdict(logSlot_.Wait(kImageWaitMs), kImageUploaded);
}

SettingsVerdict::Kind SettingsCache::UploadSoundFile(const std::vector<uint8_t>& sound,
                                                     const std::string& name) {
    // Sounds answer through soundSlot_ but take the same turn as the log slot's requests, so an
    // upload also waits behind a running reset or picture upload.
    std::lock_guard<std::mutex> one(logSlotTurn_);
    auto entry = SoundNotifyEventTable().find(name);
    if (entry == SoundNotifyEventTable().end()) {
        return SettingsVerdict::kRefused;
    }
    {
        const TagScope tag(soundSlot_.Open());
        // The sound goes out as raw bytes with no JSON around it, so only the topic, taken from
        // the table entry, tells which sound it replaces.
        if (PublishRaw(entry->second.uploadTopic.c_str(), sound, 0) != 0) {
            return SettingsVerdict::kNotSent;
        }
    }
    return AnswerVerdict(soundSlot_.Wait(kSoundWaitMs), kSoundUploaded);
}

SettingsVerdict::Kind SettingsCache::DeleteSoundFile(const std::string& name) {
    std::lock_guard<std::mutex> one(logSlotTurn_);
    auto entry = SoundNotifyEventTable().find(name);
    if (entry == SoundNotifyEventTable().end()) {
        return SettingsVerdict::kRefused;
    }
    JsonStringBuilder json;
    json.AddInt("msg", entry->second.number);
    {
        const TagScope tag(soundSlot_.Open());
        if (Publish(Topic(TOPIC_SOUND_DELETE), json.Finish(), 0) != 0) {
            return SettingsVerdict::kNotSent;
        }
    }
    const std::string answer = soundSlot_.Wait(kSoundWaitMs);
    // Must come before AnswerVerdict, which would report this line as kRefused. An empty answer
    // does not match here and goes on to become kNoVerdict.
    if (answer.find(kSoundNotFound) != std::string::npos) {
        return SettingsVerdict::kNotFound;
    }
    return AnswerVerdict(answer, kSoundDeleted);
}

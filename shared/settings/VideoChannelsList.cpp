/*
 * Keeps the camera's three encoder channels and moves their values between stored blocks, JSON and
 * the change log. Sizes, frame rates, bitrates and profiles are small codes, and the name tables
 * here serve both to print them and to decide which are known. Reading or copying a channel turns
 * an unknown size, frame rate or bitrate into 0, which Validate later refuses. Parsed and copied
 * channels are merged by id into the three objects made by the list's constructor, so pointers to
 * them keep working while their values change.
 */
#include "shared/settings/VideoChannelsList.h"

#include <initializer_list>
#include <iterator>
#include <string>

#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {

// Also serves as the id of the third channel in VideoChannel::Validate. A different count would
// need changes to first, second, third and ById too.
constexpr int kChannelCount = 3;
// The channel offered to SIP calls by default streams at this size, and only at this size.
constexpr int kThirdChannelSize = 3;

// Code n is entry n - 1, so 1 is 352x288 and 9 is 2560x1440. The codes are written to the block,
// so reordering the names would change the meaning of stored settings.
const char* const kSizeNames[] = {"352x288",  "640x360",   "640x480", "720x480",  "720x576",
                                  "1280x720", "1920x1080", "704x576", "2560x1440"};
// The codes do not rise with speed: 4 is 25 fps, but 6 is 2 fps. Do not compare codes to compare
// rates.
const char* const kFpsNames[] = {"10 fps", "15 fps", "20 fps", "25 fps",
                                 "30 fps", "2 fps",  "5 fps"};
// Code n stands for n half megabits, so 10 is 5 Mbps.
const char* const kBitrateNames[] = {
    "0.5 Mbps", "1 Mbps", "1.5 Mbps", "2 Mbps", "2.5 Mbps", "3 Mbps", "3.5 Mbps", "4 Mbps",
    "4.5 Mbps", "5 Mbps", "5.5 Mbps", "6 Mbps", "6.5 Mbps", "7 Mbps", "7.5 Mbps", "8 Mbps"};
// Starts at code 0, unlike the other tables, so 0 is a real profile and cannot mark a bad one.
const char* const kProfileNames[] = {"Baseline", "MainProfile", "HiProfile"};

// The parameter first is the code of entry 0. With first 1, size code 7 reads entry 6,
// "1920x1080"; codes 0 and 10 give the unknown text instead of reading outside the table.
template <size_t N>
const char* NameOf(const char* const (&names)[N], int first, int code, const char* unknown) {
    if (code < first || code >= first + static_cast<int>(N)) {
        return unknown;
    }
    return names[code - first];
}

// Fits only tables whose codes start at 1. Since 0 is never found, it can stand for an unknown
// code.
template <size_t N>
bool InTable(const char* const (&)[N], int code) {
    return code >= 1 && code <= static_cast<int>(N);
}

// Size and bitrate are table codes, and frame rate code 2 is 15 fps. The zeroed rest means no
// stream flags and the Baseline profile.
VideoChannelBlock DefaultBlock(int size, int bitrate) {
    VideoChannelBlock block = {};
    block.size = size;
    block.fps = 2;
    block.bitrate = bitrate;
    return block;
}

// Compares the codes, not the names, so a change between two unknown codes is still logged, with
// the same placeholder on both sides.
void LogCodeChange(const std::string& title, const char* key, const char* (*name)(int),
                   int oldValue, int newValue) {
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", title.c_str(), key, name(oldValue),
            name(newValue));
    }
}

}  // namespace

const char* VideoSizeName(int code) {
    return NameOf(kSizeNames, 1, code, "(?x?)");
}

const char* VideoFpsName(int code) {
    return NameOf(kFpsNames, 1, code, "??");
}

const char* VideoBitrateName(int code) {
    return NameOf(kBitrateNames, 1, code, "??");
}

const char* VideoProfileName(int code) {
    return NameOf(kProfileNames, 0, code, "??");
}

// Id -1 matches no channel in ById, so an item that still has it is not copied into the list.
VideoChannel::VideoChannel() : VideoChannel(-1, nullptr) {}

// The fields are inserted before the null check because the other methods use them without testing
// for null.
VideoChannel::VideoChannel(int channelId, const VideoChannelBlock* block) {
    id = InsertValue("id", channelId, false);
    size = InsertValue("size", 0, false);
    fps = InsertValue("fps", 0, false);
    bitrate = InsertValue("bitrate", 0, false);
    sip = InsertValue("sip", false, false);
    webrtc = InsertValue("webrtc", false, false);
    profile = InsertValue("profile", 0, false);
    if (block == nullptr) {
        return;
    }
    size->value = block->size;
    fps->value = block->fps;
    bitrate->value = block->bitrate;
    sip->value = block->sip != 0;
    webrtc->value = block->webrtc != 0;
    profile->value = block->profile;
    Normalise();
}

VideoChannel::~VideoChannel() = default;

// Profile is left alone because 0 would turn a bad one into a valid Baseline. Validate refuses it
// by range instead.
void VideoChannel::Normalise() {
    if (!InTable(kSizeNames, size->value)) {
        size->value = 0;
    }
    if (!InTable(kFpsNames, fps->value)) {
        fps->value = 0;
    }
    if (!InTable(kBitrateNames, bitrate->value)) {
        bitrate->value = 0;
    }
}

// Normalises even when the read failed, so no unknown size, frame rate or bitrate is left behind.
bool VideoChannel::FromJson(void* value, FieldRead& read) {
    const bool ok = JsonObject::FromJson(value, read);
    Normalise();
    return ok;
}

void VideoChannel::CloneFrom(JsonObject* other) {
    JsonObject::CloneFrom(other);
    Normalise();
}

// Checks nothing: a 0 set by Normalise is written as 0, so only a prior Validate keeps it out of
// the block.
bool VideoChannel::CloneTo(VideoChannelBlock* block) const {
    block->size = size->value;
    block->fps = fps->value;
    block->bitrate = bitrate->value;
    block->sip = sip->value ? 1 : 0;
    block->webrtc = webrtc->value ? 1 : 0;
    block->profile = profile->value;
    return true;
}

// Stops at the first rule that fails. The last rule binds only id 3: size 6 passes on channel 2
// and fails on channel 3.
bool VideoChannel::Validate(FieldRead& read) const {
    return FieldRule(read, InTable(kSizeNames, size->value), size, "is not a known size") &&
           FieldRule(read, InTable(kFpsNames, fps->value), fps, "is not a known frame rate") &&
           FieldRule(read, InTable(kBitrateNames, bitrate->value), bitrate,
                     "is not a known bit rate") &&
           // A profile without a name could not be shown over REST nor sent back.
           FieldInRange(read, profile, 0, static_cast<long long>(std::size(kProfileNames)) - 1) &&
           FieldRule(read, id->value != kChannelCount || size->value == kThirdChannelSize, size,
                     "is not the third channel's size");
}

VideoChannelsList::VideoChannelsList() : VideoChannelsList(nullptr, nullptr, nullptr) {}

VideoChannelsList::VideoChannelsList(const VideoChannelBlock* block1,
                                     const VideoChannelBlock* block2,
                                     const VideoChannelBlock* block3)
    : JsonArray(true) {
    // By the tables: 1920x1080 at 5 Mbps, 1280x720 at 3 Mbps and 640x480 at 1 Mbps.
    const VideoChannelBlock defaults[kChannelCount] = {DefaultBlock(7, 10), DefaultBlock(6, 6),
                                                       DefaultBlock(kThirdChannelSize, 2)};
    const bool fromBlocks = block1 != nullptr && block2 != nullptr && block3 != nullptr;
    const VideoChannelBlock* blocks[kChannelCount] = {block1, block2, block3};
    for (int i = 0; i < kChannelCount; ++i) {
        Add(new VideoChannel(i + 1, fromBlocks ? blocks[i] : &defaults[i]));
    }
    // The loop has just added these items as VideoChannel objects, so the casts need no check.
    first = static_cast<VideoChannel*>(items[0]);
    second = static_cast<VideoChannel*>(items[1]);
    third = static_cast<VideoChannel*>(items[2]);
}

VideoChannelsList::~VideoChannelsList() = default;

// Reports success but keeps the item, since first, second and third point at the list's items.
bool VideoChannelsList::Remove(JsonObject*) {
    return true;
}

VideoChannel* VideoChannelsList::ById(int channelId) const {
    switch (channelId) {
        case 1:
            return first;
        case 2:
            return second;
        case 3:
            return third;
        default:
            return nullptr;
    }
}

void VideoChannelsList::CopyById(VideoChannel* source) {
    if (source == nullptr) {
        return;
    }
    if (VideoChannel* target = ById(source->id->value)) {
        target->CloneFrom(source);
    }
}

// Items of another type become null in the cast and are skipped. Channels missing from the other
// list keep their values, and if an id occurs twice the later item wins.
void VideoChannelsList::CloneFrom(JsonArray* other) {
    if (other == nullptr || other == this) {
        return;
    }
    for (JsonObject* item : other->items) {
        CopyById(dynamic_cast<VideoChannel*>(item));
    }
}

JsonObject* VideoChannelsList::CreateItem() {
    return new VideoChannel();
}

// Here channel and item are the same object, so the copy must come before the delete. Channels
// merged by earlier calls keep their new values when a later item fails.
bool VideoChannelsList::ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) {
    auto* channel = dynamic_cast<VideoChannel*>(item);
    if (channel == nullptr || !channel->FromJson(element, read)) {
        Log("[E] VideoChannelsList. ProcessParsedItem error");
        delete item;
        return false;
    }
    CopyById(channel);
    delete item;
    return true;
}

bool VideoChannelsList::ValidateCount() {
    return items.size() != kChannelCount;
}

bool VideoChannelsList::Validate(FieldRead& read) {
    // True means a wrong count, so this refuses the list; nothing is recorded in read.
    if (ValidateCount()) {
        return false;
    }
    // No flag at all is accepted. Two channels with sip set give a count of 2, which is reported
    // on the first channel's field whichever channels hold the flags.
    int sipCount = 0;
    int webrtcCount = 0;
    for (VideoChannel* channel : {first, second, third}) {
        if (!channel->Validate(read)) {
            return false;
        }
        sipCount += channel->sip->value ? 1 : 0;
        webrtcCount += channel->webrtc->value ? 1 : 0;
    }
    return FieldRule(read, sipCount <= 1, first->sip, "is set on more than one channel") &&
           FieldRule(read, webrtcCount <= 1, first->webrtc, "is set on more than one channel");
}

// Clearing all flags before setting one on a chosen channel keeps within the limit of one that
// Validate demands.
void VideoChannelsList::ClearSipFlags() {
    for (VideoChannel* channel : {first, second, third}) {
        channel->sip->value = false;
    }
}

void LogVideoChannelChanges(const VideoChannel& old, const VideoChannel& now,
                            const char* channelTitle, const char* sectionTitle) {
    const std::string title = std::string(sectionTitle) + ", " + channelTitle;
    LogNumberChange(title.c_str(), "id", old.id->value, now.id->value);
    LogCodeChange(title, "size", &VideoSizeName, old.size->value, now.size->value);
    LogCodeChange(title, "profile", &VideoProfileName, old.profile->value, now.profile->value);
    LogFlagChange(title.c_str(), "sip", old.sip->value, now.sip->value);
    LogFlagChange(title.c_str(), "webrtc", old.webrtc->value, now.webrtc->value);
    LogCodeChange(title, "bitrate", &VideoBitrateName, old.bitrate->value, now.bitrate->value);
    LogCodeChange(title, "fps", &VideoFpsName, old.fps->value, now.fps->value);
}

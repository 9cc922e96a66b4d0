/*
 * Holds the video section as a tree of models: channel list, snapshot size, and one image model
 * each for day and night. The constructor builds these from the block or from defaults and then
 * registers them as JSON fields, so JSON access and the direct pointers reach the same objects.
 * Reading or copying turns an unknown bitrate mode or snapshot size into 0, which Validate
 * refuses. CloneTo writes the whole tree back to a block, and LogChanges compares it member by
 * member with an older model.
 */
#include "shared/settings/VideoSettingsModel.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {

// Heads the log lines of this section and is the first part of the longer titles, as in "Video,
// Day time".
const char* const kTitle = "Video";
// A size code, not a count: 3 is 640x480 in the channel size table.
constexpr int kDefaultSize = 3;
constexpr int kThirdChannelSize = 3;  // 640x480
constexpr unsigned kDefaultExposureWindow = 60;
constexpr unsigned kMinExposureWindow = 5;
constexpr unsigned kMaxExposureWindow = 180;
constexpr unsigned kMaxBrightness = 10;
// CBR in the table below.
constexpr int kDefaultBrc = 1;

// Codes start at 1, which leaves 0 free for an unknown mode. LastCode must not be used on this
// table: it would give 5 although 6 is valid.
const ValueName kBrcModes[] = {{1, "CBR"},  {2, "VBR"},   {3, "CVBR"},
                               {4, "AVBR"}, {5, "FIXQP"}, {6, "QVBR"}};
// This table and the three after it start at 0 without gaps. Validate takes its upper limits from
// their lengths, so appending a name also makes its code acceptable.
const ValueName kIrModes[] = {{0, "Auto"}, {1, "On"}, {2, "Off"}};
const ValueName kGammaModes[] = {
    {0, "Default"}, {1, "Gamma 1"}, {2, "Gamma 2"}, {3, "Gamma 3"}, {4, "Gamma 4"}};
const ValueName kLightCompensationModes[] = {{0, "Disabled"}, {1, "BLC"}, {2, "HLC"}};
const ValueName kNoiseReduction3D[] = {
    {0, "Low"}, {1, "Normal"}, {2, "Moderate"}, {3, "High"}, {4, "Maximum"}};

// The length comes from the array's type, so the log calls stay right when a table grows.
template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    return N;
}

// The last code of a name table that starts at 0 and has no gaps.
template <size_t N>
constexpr int LastCode(const ValueName (&)[N]) {
    // The five gamma entries give 4.
    return static_cast<int>(N) - 1;
}

// Repeats the range of the size table in the channel list, nine names from code 1. A size added
// there needs this limit raised as well.
bool ValidSize(int size) {
    return size >= 1 && size <= 9;
}

// Must cover the codes in kBrcModes; a mode added there is refused until this limit follows.
bool ValidBrc(int brc) {
    return brc >= 1 && brc <= 6;
}

// The list's own defaults set no stream flags, so without a block channel 3 gets both here. With a
// block the three addresses are never null, so the stored channels are used. The caller owns the
// result.
VideoChannelsList* ChannelsOf(const VideoBlock* block) {
    if (block == nullptr) {
        auto* list = new VideoChannelsList();
        list->third->sip->value = true;
        list->third->webrtc->value = true;
        return list;
    }
    return new VideoChannelsList(&block->channels[0], &block->channels[1], &block->channels[2]);
}

VideoSizeModel* SnapshotOf(const VideoBlock* block) {
    if (block == nullptr) {
        return new VideoSizeModel();
    }
    int32_t size;  // the block is packed: read through a copy
    memcpy(&size, &block->snapshotChannelSize, sizeof size);
    // The model takes the number itself and keeps no pointer, so the address of a local is enough.
    return new VideoSizeModel(&size);
}

}  // namespace

// A stored size outside 1..9 is kept as it is at this point; only FromJson and CloneFrom turn it
// into 0. Validate refuses it in either form.
VideoSizeModel::VideoSizeModel(const int32_t* value) {
    size = InsertValue("size", value != nullptr ? static_cast<int>(*value) : kDefaultSize, false);
}

VideoSizeModel::~VideoSizeModel() = default;

// 0 is no size code, so an unknown size such as 12 stays recognisable as invalid and is not
// replaced by a working default.
void VideoSizeModel::Normalise() {
    if (!ValidSize(size->value)) {
        size->value = 0;
    }
}

// The result is that of the base read: an unknown size becomes 0 but does not make the read fail.
// Refusing it is left to Validate.
bool VideoSizeModel::FromJson(void* value, FieldRead& read) {
    const bool ok = JsonObject::FromJson(value, read);
    Normalise();
    return ok;
}

void VideoSizeModel::CloneFrom(JsonObject* other) {
    JsonObject::CloneFrom(other);
    Normalise();
}

// Writes the code unchecked and cannot fail; the result lets the section's CloneTo treat it like
// the other parts.
bool VideoSizeModel::CloneTo(int32_t* value) const {
    *value = size->value;
    return true;
}

VideoImageSettingsModel::VideoImageSettingsModel(const VideoImageBlock* block) {
    // The type of the initial value must match the field: this constant for the one-byte fields,
    // 0u for the unsigned ones and plain 0 for the signed ones.
    const unsigned char zero = 0;
    irThreshold = InsertValue("irThreshold", 0u, false);
    irHystWidth = InsertValue("irHystWidth", 0u, false);
    irExposureWindow = InsertValue("irExposureWindow", kDefaultExposureWindow, false);
    irMode = InsertValue("irMode", 0, false);
    irBrightness = InsertValue("irBrightness", 0u, false);
    wdrEnabled = InsertValue("wdrEnabled", false, false);
    wdrLevel = InsertValue("wdrLevel", 0u, false);
    lightCompensationMode = InsertValue("lightCompensationMode", 0, false);
    lightCompensationValue = InsertValue("lightCompensationValue", zero, false);
    hue = InsertValue("hue", zero, false);
    luma = InsertValue("luma", zero, false);
    contrast = InsertValue("contrast", zero, false);
    saturation = InsertValue("saturation", zero, false);
    noiseReduction2D = InsertValue("noiseReduction2D", zero, false);
    noiseReduction3D = InsertValue("noiseReduction3D", 0, false);
    gammaMode = InsertValue("gammaMode", 0, false);
    // With no block, the values inserted above remain as the defaults.
    if (block == nullptr) {
        return;
    }
    // Stored values are taken without a range check, so a mode or brightness outside its limits
    // stays visible to Validate.
    irThreshold->value = block->irThreshold;
    irHystWidth->value = block->irHystWidth;
    irExposureWindow->value = block->irExposureWindow;
    irMode->value = block->irMode;
    irBrightness->value = block->irBrightness;
    // Any nonzero byte counts as on; CloneTo writes it back as 1.
    wdrEnabled->value = block->wdrEnabled != 0;
    wdrLevel->value = block->wdrLevel;
    lightCompensationMode->value = block->lightCompensationMode;
    lightCompensationValue->value = block->lightCompensationValue;
    hue->value = block->hue;
    luma->value = block->luma;
    contrast->value = block->contrast;
    saturation->value = block->saturation;
    noiseReduction2D->value = block->noiseReduction2D;
    noiseReduction3D->value = block->noiseReduction3D;
    gammaMode->value = block->gammaMode;
}

VideoImageSettingsModel::~VideoImageSettingsModel() = default;

// Mirrors the constructor member by member. A new setting must be added in both places, or it is
// lost between loading and saving.
bool VideoImageSettingsModel::CloneTo(VideoImageBlock* block) const {
    block->irThreshold = irThreshold->value;
    block->irHystWidth = irHystWidth->value;
    block->irExposureWindow = irExposureWindow->value;
    block->irMode = irMode->value;
    block->irBrightness = irBrightness->value;
    block->wdrEnabled = wdrEnabled->value ? 1 : 0;
    block->wdrLevel = wdrLevel->value;
    block->hue = hue->value;
    block->luma = luma->value;
    block->contrast = contrast->value;
    block->saturation = saturation->value;
    block->gammaMode = gammaMode->value;
    block->noiseReduction2D = noiseReduction2D->value;
    block->noiseReduction3D = noiseReduction3D->value;
    block->lightCompensationMode = lightCompensationMode->value;
    block->lightCompensationValue = lightCompensationValue->value;
    return true;
}

// Stops at the first field out of range. The fields not listed, such as hue or irThreshold, have
// no limit here beyond their type. The exposure window has a lower limit above zero, so a zeroed
// block fails, while the default of 60 passes.
bool VideoImageSettingsModel::Validate(FieldRead& read) const {
    // The modes are the codes of their name tables; others would show as nothing over REST and
    // be refused when sent back.
    return FieldInRange(read, irExposureWindow, kMinExposureWindow, kMaxExposureWindow) &&
           FieldInRange(read, irMode, 0, LastCode(kIrModes)) &&
           FieldInRange(read, irBrightness, 0, kMaxBrightness) &&
           FieldInRange(read, lightCompensationMode, 0, LastCode(kLightCompensationModes)) &&
           FieldInRange(read, noiseReduction3D, 0, LastCode(kNoiseReduction3D)) &&
           FieldInRange(read, gammaMode, 0, LastCode(kGammaModes));
}

// Goes through the settings in alphabetical order of their keys. Modes are logged by name, the
// other numbers as they are.
void LogVideoImageChanges(const VideoImageSettingsModel& old, const VideoImageSettingsModel& now,
                          const char* imageTitle, const char* sectionTitle) {
    const std::string text = std::string(sectionTitle) + ", " + imageTitle;
    // Points into text, so text must stay unchanged and alive for as long as title and the lambda
    // are used.
    const char* title = text.c_str();
    // Takes unsigned so that the one-byte and the unsigned fields can share it.
    auto number = [title](const char* key, unsigned oldValue, unsigned newValue) {
        LogNumberChange(title, key, static_cast<int>(oldValue), static_cast<int>(newValue));
    };
    number("contrast", old.contrast->value, now.contrast->value);
    LogNamedChange(title, "gammaMode", kGammaModes, Count(kGammaModes), old.gammaMode->value,
                   now.gammaMode->value);
    number("hue", old.hue->value, now.hue->value);
    number("irBrightness", old.irBrightness->value, now.irBrightness->value);
    number("irExposureWindow", old.irExposureWindow->value, now.irExposureWindow->value);
    number("irHystWidth", old.irHystWidth->value, now.irHystWidth->value);
    LogNamedChange(title, "irMode", kIrModes, Count(kIrModes), old.irMode->value,
                   now.irMode->value);
    number("irThreshold", old.irThreshold->value, now.irThreshold->value);
    LogNamedChange(title, "lightCompensationMode", kLightCompensationModes,
                   Count(kLightCompensationModes), old.lightCompensationMode->value,
                   now.lightCompensationMode->value);
    number("lightCompensationValue", old.lightCompensationValue->value,
           now.lightCompensationValue->value);
    number("luma", old.luma->value, now.luma->value);
    number("noiseReduction2D", old.noiseReduction2D->value, now.noiseReduction2D->value);
    LogNamedChange(title, "noiseReduction3D", kNoiseReduction3D, Count(kNoiseReduction3D),
                   old.noiseReduction3D->value, now.noiseReduction3D->value);
    number("saturation", old.saturation->value, now.saturation->value);
    LogFlagChange(title, "wdrEnabled", old.wdrEnabled->value, now.wdrEnabled->value);
    number("wdrLevel", old.wdrLevel->value, now.wdrLevel->value);
}

VideoSettingsModel::VideoSettingsModel() : VideoSettingsModel(nullptr) {}

// The nested models are built in the initialiser list because the body hands their pointers to
// InsertValue. A null block is passed on as null, so each part chooses its own defaults.
VideoSettingsModel::VideoSettingsModel(const VideoBlock* block)
    : channelList(ChannelsOf(block)),
      snapshot(SnapshotOf(block)),
      day(new VideoImageSettingsModel(block != nullptr ? &block->dayTime : nullptr)),
      night(new VideoImageSettingsModel(block != nullptr ? &block->nightTime : nullptr)) {
    // Stored modes are not normalised here: a bad one keeps its number until a JSON read or a
    // copy, and Validate refuses it either way.
    brc = InsertValue("brc", block != nullptr ? static_cast<int>(block->brc) : kDefaultBrc, false);
    channels = InsertValue("channels", channelList, false);
    snapshotChannel = InsertValue("snapshotChannel", snapshot, false);
    dayTime = InsertValue("dayTime", day, false);
    nightTime = InsertValue("nightTime", night, false);
    // The null test comes first, so without a block the flag is false and nothing is dereferenced.
    use5m = InsertValue("use5m", block != nullptr && block->use5m != 0, false);
    allMediaRotate =
        InsertValue("allMediaRotate", block != nullptr && block->allMediaRotate != 0, false);
}

// The fields only refer to the nested models; they go before the base drops the fields.
VideoSettingsModel::~VideoSettingsModel() {
    delete channelList;
    delete snapshot;
    delete day;
    delete night;
}

// Handles only the section's own code; the channels and the snapshot size have their own
// Normalise.
void VideoSettingsModel::Normalise() {
    if (!ValidBrc(brc->value)) {
        brc->value = 0;
    }
}

// Runs after the base read, since that is what fills brc, and also when the read failed.
bool VideoSettingsModel::FromJson(void* value, FieldRead& read) {
    const bool ok = JsonObject::FromJson(value, read);
    Normalise();
    return ok;
}

void VideoSettingsModel::CloneFrom(JsonObject* other) {
    JsonObject::CloneFrom(other);
    Normalise();
}

// Each part is written only if the ones before it succeeded. The block is not restored on failure,
// so it must not be used when this returns false.
bool VideoSettingsModel::CloneTo(VideoBlock* block) const {
    block->brc = brc->value;
    block->allMediaRotate = allMediaRotate->value ? 1 : 0;
    block->use5m = use5m->value ? 1 : 0;
    bool ok = channelList->first->CloneTo(&block->channels[0]) &&
              channelList->second->CloneTo(&block->channels[1]) &&
              channelList->third->CloneTo(&block->channels[2]);
    if (ok) {
        // A plain int32_t gives the snapshot model an aligned target, which a pointer into the
        // packed block would not guarantee.
        int32_t size = 0;  // the block is packed: written through a copy
        ok = snapshot->CloneTo(&size);
        memcpy(&block->snapshotChannelSize, &size, sizeof size);
    }
    ok = ok && day->CloneTo(&block->dayTime) && night->CloneTo(&block->nightTime);
    if (!ok) {
        Log("[E] VideoSettingsModel::CloneTo");
    }
    return ok;
}

bool VideoSettingsModel::Validate(FieldRead& read) const {
    // A throwaway block: this only tests that the model can be stored, and the caller's data is
    // not touched.
    VideoBlock scratch = {};
    if (!CloneTo(&scratch)) {
        return false;
    }
    if (!FieldRule(read, ValidBrc(brc->value), brc, "is outside 1..6") || !day->Validate(read) ||
        !night->Validate(read)) {
        return false;
    }
    // Reached only when brc and both images are valid. The first bad channel ends the check, so
    // later channels and the snapshot size are not looked at.
    for (const VideoChannel* channel :
         {channelList->first, channelList->second, channelList->third}) {
        if (!channel->Validate(read)) {
            return false;
        }
    }
    // Checked here as well: the third channel streams at 640x480 only.
    return FieldRule(read, ValidSize(snapshot->size->value), snapshot->size, "is outside 1..9") &&
           FieldRule(read, channelList->third->size->value == kThirdChannelSize,
                     channelList->third->size, "is not the third channel's size");
}

// Call it on the new model with the previous one as old; swapped, the lines would show the values
// reversed.
void VideoSettingsModel::LogChanges(const VideoSettingsModel& old) const {
    LogFlagChange(kTitle, "allMediaRotate", old.allMediaRotate->value, allMediaRotate->value);
    LogNamedChange(kTitle, "brc", kBrcModes, Count(kBrcModes), old.brc->value, brc->value);
    LogFlagChange(kTitle, "use5m", old.use5m->value, use5m->value);
    LogVideoChannelChanges(*old.channelList->first, *channelList->first, "Channel 1", kTitle);
    LogVideoChannelChanges(*old.channelList->second, *channelList->second, "Channel 2", kTitle);
    LogVideoChannelChanges(*old.channelList->third, *channelList->third, "Channel 3", kTitle);
    // Logged under "Snapshot" without the section title. The names come from the channel size
    // table, so code 3 appears as 640x480.
    if (old.snapshot->size->value != snapshot->size->value) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", "Snapshot", "size",
            VideoSizeName(old.snapshot->size->value), VideoSizeName(snapshot->size->value));
    }
    LogVideoImageChanges(*old.day, *day, "Day time", kTitle);
    LogVideoImageChanges(*old.night, *night, "Night time", kTitle);
}

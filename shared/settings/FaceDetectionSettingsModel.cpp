/*
 * Keeps the face recognition settings as JSON fields and converts them from and to a block.
 * Reading copies the stored numbers unchanged, so a threshold from older data may exceed today's
 * limit until KeepInNarrowedRanges lowers it, which has to happen before Validate, or the value is
 * refused. CloneTo checks only that the texts fit, so the numeric rules hold in a block only if
 * Validate passed first. LogChanges compares the model with an older one field by field.
 */
#include "shared/settings/FaceDetectionSettingsModel.h"

#include <cstring>

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Face detection";
// The section's name in backup documents, and in the lines about a document's older data.
const char* const kSection = "face_detection";
// Its name in the lines about a stored record, as every section there is named: by its topic.
const char* const kRecordSection = "facedetection";

// The values of both tables match the ranges Validate allows for detectionMode (0..3) and
// rectImageFormat (0..1), so each accepted number has a name.
const ValueName kDetectionModes[] = {
    {0, "Disabled"}, {1, "Enabled"}, {2, "By key"}, {3, "By motion"}};
const ValueName kImageFormats[] = {{0, "BITMAP24"}, {1, "JPEG"}};

// The array length is deduced from the argument, so adding a name needs no separate count.
template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    return N;
}

// Two margins of the detection area, each and together within the picture's 95 %.
template <class Field>
bool MarginsFit(FieldRead& read, const Field* first, const Field* second) {
    // Each margin is checked alone first, so a negative one cannot make up for one that is too
    // large, and the sum is at most 190 and cannot overflow. Margins of 60 and 35 pass with
    // exactly 95; 60 and 36 give 96 and are refused under the name of the second field.
    return FieldInRange(read, first, 0, 95) && FieldInRange(read, second, 0, 95) &&
           FieldRule(read, first->value + second->value <= 95, second,
                     "leaves less than 5 % of the picture with its opposite margin");
}
}  // namespace

FaceDetectionSettingsModel::FaceDetectionSettingsModel() : FaceDetectionSettingsModel(nullptr) {}

FaceDetectionSettingsModel::FaceDetectionSettingsModel(const FaceDetectionBlock* block) {
    // The text sizes come from the block's members, so a resized member changes its JSON field too
    // and the texts keep fitting in CloneTo. sizeof on the member needs no block object, which
    // matters as block may be null here.
    address = InsertValue("address", "", sizeof(FaceDetectionBlock::address), false);
    reservedAddress =
        InsertValue("reservedAddress", "", sizeof(FaceDetectionBlock::reservedAddress), true);
    request = InsertValue("request", "", sizeof(FaceDetectionBlock::request), true);
    token = InsertValue("token", "", sizeof(FaceDetectionBlock::token), false);
    threshold = InsertValue("threshold", 0, true);
    outMargin = InsertValue("outMargin", 0, true);
    minDimension = InsertValue("minDimension", 0, false);
    maxDimension = InsertValue("maxDimension", 0, false);
    facePresenceTime = InsertValue("facePresenceTime", 0, false);
    recAreaTop = InsertValue("recAreaTop", 0, false);
    recAreaBottom = InsertValue("recAreaBottom", 0, false);
    recAreaLeft = InsertValue("recAreaLeft", 0, false);
    recAreaRight = InsertValue("recAreaRight", 0, false);
    livenessFrameNum = InsertValue("livenessFrameNum", 0, false);
    frameInterval = InsertValue("frameInterval", 0, false);
    detectionMode = InsertValue("detectionMode", 0, false);
    rectImageFormat = InsertValue("rectImageFormat", 0, false);
    // The fields exist by now with empty texts and zeros, and zero lies within every numeric rule
    // of Validate.
    if (block == nullptr) {
        return;
    }
    address->SetValue(BlockText(block->address, sizeof(block->address)).c_str());
    reservedAddress->SetValue(
        BlockText(block->reservedAddress, sizeof(block->reservedAddress)).c_str());
    request->SetValue(BlockText(block->request, sizeof(block->request)).c_str());
    token->SetValue(BlockText(block->token, sizeof(block->token)).c_str());
    // The numbers are taken without a range check: a stored threshold of 98 arrives here as 98.
    threshold->value = block->threshold;
    outMargin->value = block->outMargin;
    minDimension->value = block->minDimension;
    maxDimension->value = block->maxDimension;
    facePresenceTime->value = block->facePresenceTime;
    recAreaTop->value = block->recAreaTop;
    recAreaBottom->value = block->recAreaBottom;
    recAreaLeft->value = block->recAreaLeft;
    recAreaRight->value = block->recAreaRight;
    livenessFrameNum->value = block->livenessFrameNum;
    frameInterval->value = block->frameInterval;
    detectionMode->value = block->detectionMode;
    rectImageFormat->value = block->rectImageFormat;
}

FaceDetectionSettingsModel::~FaceDetectionSettingsModel() = default;

bool FaceDetectionSettingsModel::CloneTo(FaceDetectionBlock* block, FieldRead& read) const {
    // The texts go first and the chain stops at the first one refused, so the numbers in the block
    // are untouched on failure, though texts before the refused one have been written.
    if (!StoreFieldText(read, address, block->address, sizeof block->address) ||
        !StoreFieldText(read, reservedAddress, block->reservedAddress,
                        sizeof block->reservedAddress) ||
        !StoreFieldText(read, request, block->request, sizeof block->request) ||
        !StoreFieldText(read, token, block->token, sizeof block->token)) {
        return false;
    }
    // These are plain assignments to the block's own types with no check for range or fit, unlike
    // the texts above.
    block->threshold = threshold->value;
    block->outMargin = outMargin->value;
    block->minDimension = minDimension->value;
    block->maxDimension = maxDimension->value;
    block->facePresenceTime = facePresenceTime->value;
    block->recAreaTop = recAreaTop->value;
    block->recAreaBottom = recAreaBottom->value;
    block->recAreaLeft = recAreaLeft->value;
    block->recAreaRight = recAreaRight->value;
    block->livenessFrameNum = livenessFrameNum->value;
    block->frameInterval = frameInterval->value;
    block->detectionMode = detectionMode->value;
    block->rectImageFormat = rectImageFormat->value;
    return true;
}

bool FaceDetectionSettingsModel::Validate(FieldRead& read) const {
    // The first failing rule ends the chain and is the one recorded in the read. Two kinds of rule
    // are worded differently from a range: the sum of two margins and the sign of frameInterval.
    // KeepRefusedNumberInRange recognises only the "is outside" wording, so it can bring a
    // facePresenceTime of 12 to 10 but returns false for a frameInterval of -1.
    return FieldInRange(read, threshold, 0, kThresholdMax) &&
           FieldInRange(read, outMargin, 0, 100) && MarginsFit(read, recAreaTop, recAreaBottom) &&
           MarginsFit(read, recAreaLeft, recAreaRight) && FieldInRange(read, detectionMode, 0, 3) &&
           FieldInRange(read, rectImageFormat, 0, 1) && FieldInRange(read, minDimension, 0, 450) &&
           FieldInRange(read, maxDimension, 0, 640) &&
           FieldInRange(read, facePresenceTime, 0, 10) &&
           FieldRule(read, frameInterval->value >= 0, frameInterval, "is negative") &&
           FieldInRange(read, livenessFrameNum, 0, 3);
}

// Works on the model's field. A threshold of 98 lies in 0..100 but above 95 and becomes 95; 95
// stays without a log line; 101 or -1 is outside the wider range too and is left as it is for
// Validate to refuse.
void FaceDetectionSettingsModel::KeepInNarrowedRanges(const char* who) {
    threshold->value = static_cast<int>(KeepInNarrowedRange(
        who, kSection, "threshold", threshold->value, 0, kThresholdWideMax, 0, kThresholdMax));
}

// Does the same to a block directly, without building a model, and names the section as the lines
// about stored records do. The member is passed by value and the result assigned back, which also
// works for a packed member, to which no reference can be bound; the cast returns the long long to
// the member's own type.
void FaceDetectionSettingsModel::KeepInNarrowedRanges(FaceDetectionBlock& block, const char* who) {
    block.threshold = static_cast<decltype(block.threshold)>(KeepInNarrowedRange(
        who, kRecordSection, "threshold", block.threshold, 0, kThresholdWideMax, 0, kThresholdMax));
}

void FaceDetectionSettingsModel::LogChanges(const FaceDetectionSettingsModel& old) const {
    LogTextChange(kTitle, "address", old.address->value, address->value);
    // The token takes LogSecretChange while the other three texts take LogTextChange; keep that
    // difference when fields are added.
    LogSecretChange(kTitle, "token", old.token->value, token->value);
    LogTextChange(kTitle, "reservedAddress", old.reservedAddress->value, reservedAddress->value);
    LogTextChange(kTitle, "request", old.request->value, request->value);
    // The two fields with name tables are passed whole, not cut to a low byte, together with the
    // length of their table.
    LogNamedChange(kTitle, "detectionMode", kDetectionModes, Count(kDetectionModes),
                   old.detectionMode->value, detectionMode->value);
    LogNumberChange(kTitle, "facePresenceTime", old.facePresenceTime->value,
                    facePresenceTime->value);
    LogNumberChange(kTitle, "frameInterval", old.frameInterval->value, frameInterval->value);
    LogNumberChange(kTitle, "livenessFrameNum", old.livenessFrameNum->value,
                    livenessFrameNum->value);
    LogNumberChange(kTitle, "maxDimension", old.maxDimension->value, maxDimension->value);
    LogNumberChange(kTitle, "minDimension", old.minDimension->value, minDimension->value);
    LogNumberChange(kTitle, "outMargin", old.outMargin->value, outMargin->value);
    LogNumberChange(kTitle, "recAreaBottom", old.recAreaBottom->value, recAreaBottom->value);
    LogNumberChange(kTitle, "recAreaLeft", old.recAreaLeft->value, recAreaLeft->value);
    LogNumberChange(kTitle, "recAreaRight", old.recAreaRight->value, recAreaRight->value);
    LogNumberChange(kTitle, "recAreaTop", old.recAreaTop->value, recAreaTop->value);
    LogNamedChange(kTitle, "rectImageFormat", kImageFormats, Count(kImageFormats),
                   old.rectImageFormat->value, rectImageFormat->value);
    LogNumberChange(kTitle, "threshold", old.threshold->value, threshold->value);
}

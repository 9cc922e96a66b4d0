// The "Motion detection" settings section: object size and sensitivity by day and night and the
// grid mask of the watched area (one bit per cell, at most 32 x 24 cells).
#pragma once

#include <cstddef>

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class IntArray;

class MotionDetectionSettingsModel : public JsonObject {
public:
    // Mask bytes the block holds.
    static constexpr size_t kMaskSize = sizeof(MotionDetectionBlock::areaBitmask);

    MotionDetectionSettingsModel();
    // Reads the block, the mask as far as the grid needs it; null gives the defaults (a 1 x 1 grid
    // with its one cell watched).
    explicit MotionDetectionSettingsModel(const MotionDetectionBlock* block);
    ~MotionDetectionSettingsModel() override;

    // Always succeeds; mask entries beyond the block's are dropped and its rest is zeroed.
    bool CloneTo(MotionDetectionBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const MotionDetectionSettingsModel& old) const;

    // Mask bytes a grid of that size needs.
    static size_t MaskBytes(unsigned int width, unsigned int height);

    JsonUCharField* minObjSizeDay;
    JsonUCharField* minObjSizeNight;
    JsonUCharField* sensitivityDay;
    JsonUCharField* sensitivityNight;
    JsonUCharField* areaWidth;
    JsonUCharField* areaHeight;
    JsonIntArrayField* areaBitmask;

private:
    IntArray* mask_;
};

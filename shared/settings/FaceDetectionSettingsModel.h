// The "Face detection" settings section: the face recognition server, its request and token, and
// the detection area and limits. Its JSON keys are the panel's own (camelCase).
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class FaceDetectionSettingsModel : public JsonObject {
public:
    // The highest threshold; the REST API checks with the same.
    static constexpr int kThresholdMax = 95;
    // The highest threshold programs before this one took and stored.
    static constexpr int kThresholdWideMax = 100;

    FaceDetectionSettingsModel();
    // Reads the block; null gives empty texts and zeros.
    explicit FaceDetectionSettingsModel(const FaceDetectionBlock* block);
    ~FaceDetectionSettingsModel() override;

    // Every text has its block field's size, so this always succeeds.
    bool CloneTo(FaceDetectionBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    // A threshold older programs took (up to kThresholdWideMax) is brought to kThresholdMax, with
    // its line; in the model (a document) or in a block (a stored record).
    void KeepInNarrowedRanges(const char* who);
    static void KeepInNarrowedRanges(FaceDetectionBlock& block, const char* who);
    void LogChanges(const FaceDetectionSettingsModel& old) const;

    JsonStringField* address;
    JsonStringField* reservedAddress;
    JsonStringField* request;
    JsonStringField* token;
    JsonIntField* threshold;
    JsonIntField* outMargin;
    JsonIntField* minDimension;
    JsonIntField* maxDimension;
    JsonIntField* facePresenceTime;
    JsonIntField* recAreaTop;
    JsonIntField* recAreaBottom;
    JsonIntField* recAreaLeft;
    JsonIntField* recAreaRight;
    JsonIntField* livenessFrameNum;
    JsonIntField* frameInterval;
    JsonIntField* detectionMode;
    JsonIntField* rectImageFormat;
};

/*
 * Registers the keys of the face detection request with their defaults, empty texts and zeros. The
 * outer model creates the inner one and places it under the single key "face_detection", so the
 * values are reached through the inner model's field pointers.
 */
#include "intercom/cloud/FaceDetectionParamsModel.h"

namespace {
constexpr int kTextSize = 256;
constexpr int kRequestSize = 512;
}  // namespace

FaceDetectionConfigModel::FaceDetectionConfigModel() {
    address = InsertValue("address", "", kTextSize, false);
    reservedAddress = InsertValue("reserved_address", "", kTextSize, false);
    request = InsertValue("request", "", kRequestSize, true);
    token = InsertValue("token", "", kTextSize, false);
    threshold = InsertValue("threshold", 0, false);
    margin = InsertValue("margin", 0, false);
    minFacesize = InsertValue("min_facesize", 0, false);
    maxFacesize = InsertValue("max_facesize", 0, false);
    presenceTime = InsertValue("presence_time", 0, false);
    upZone = InsertValue("up_zone", 0, false);
    downZone = InsertValue("down_zone", 0, false);
    leftZone = InsertValue("left_zone", 0, false);
    rightZone = InsertValue("right_zone", 0, false);
    frameNumber = InsertValue("frame_number", 0, false);
    frameInterval = InsertValue("frame_interval", 0, false);
    detectionMode = InsertValue("detection_mode", 0, false);
    format = InsertValue("format", 0, false);
}

FaceDetectionParamsModel::FaceDetectionParamsModel()
    : faceDetection(new FaceDetectionConfigModel()) {
    // The member initializer has already created the nested model, so a valid pointer is
    // registered.
    InsertValue("face_detection", faceDetection, false);
}

FaceDetectionParamsModel::~FaceDetectionParamsModel() {
    // This body runs before the base class destructor, so the nested model is already gone when
    // JsonObject is destroyed.
    delete faceDetection;
}

// The "set_face_detection" parameters: the cloud's face recognition service and how frames are
// picked for it (the snake_case keys of the cloud, apart from the settings section's own model).
#pragma once

#include "json/JsonObject.h"

class FaceDetectionConfigModel : public JsonObject {
public:
    FaceDetectionConfigModel();

    JsonStringField* address;
    JsonStringField* reservedAddress;
    JsonStringField* request;
    JsonStringField* token;
    JsonIntField* threshold;
    JsonIntField* margin;
    JsonIntField* minFacesize;
    JsonIntField* maxFacesize;
    JsonIntField* presenceTime;
    JsonIntField* upZone;
    JsonIntField* downZone;
    JsonIntField* leftZone;
    JsonIntField* rightZone;
    JsonIntField* frameNumber;
    JsonIntField* frameInterval;
    JsonIntField* detectionMode;
    JsonIntField* format;
};

class FaceDetectionParamsModel : public JsonObject {
public:
    FaceDetectionParamsModel();
    ~FaceDetectionParamsModel() override;

    FaceDetectionConfigModel* faceDetection;  // owned
};

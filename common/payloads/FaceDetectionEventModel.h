// Payloads of the face detection process: a detection event with its score and face rectangle,
// and the command that pauses or resumes detection.
#pragma once

#include "json/JsonObject.h"

// "state" of a detection event.
constexpr int kFaceDetected = 1;

class FaceDetectionEventModel : public JsonObject {
public:
    explicit FaceDetectionEventModel(int state = 0, const char* message = "", const char* id = "",
                                     int score = 0, int x = 0, int y = 0, int width = 0,
                                     int height = 0);

    JsonIntField* state;
    JsonStringField* message;
    JsonStringField* id;
    JsonIntField* score;
    JsonIntField* x;
    JsonIntField* y;
    JsonIntField* width;
    JsonIntField* height;
};

class FaceDetectionPauseModel : public JsonObject {
public:
    explicit FaceDetectionPauseModel(bool paused = false);

    JsonBoolField* paused;
};

/*
 * Builds the payloads of face detection: the event with its score and rectangle, and the pause
 * switch.
 */
#include "common/payloads/FaceDetectionEventModel.h"

namespace {
constexpr int kTextSize = 256;
}

// The parameters hide the fields of the same names, so the assignments need this-> to reach the
// members.
FaceDetectionEventModel::FaceDetectionEventModel(int state, const char* message, const char* id,
                                                 int score, int x, int y, int width, int height) {
    this->state = InsertValue("state", state, false);
    this->message = InsertValue("message", message, kTextSize, false);
    this->id = InsertValue("id", id, kTextSize, false);
    this->score = InsertValue("score", score, false);
    this->x = InsertValue("x", x, false);
    this->y = InsertValue("y", y, false);
    this->width = InsertValue("width", width, false);
    this->height = InsertValue("height", height, false);
}

// One flag serves both commands: true pauses and false, the default, resumes.
FaceDetectionPauseModel::FaceDetectionPauseModel(bool paused) {
    this->paused = InsertValue("paused", paused, false);
}

// Payload of "events/motion_state": whether the camera sees motion, when, and where (the bounding
// rectangle of the moving area).
#pragma once

#include "json/JsonObject.h"

class MotionRectModel : public JsonObject {
public:
    explicit MotionRectModel(int l = 0, int r = 0, int t = 0, int b = 0);

    JsonIntField* l;
    JsonIntField* r;
    JsonIntField* t;
    JsonIntField* b;
};

class MotionStateModel : public JsonObject {
public:
    explicit MotionStateModel(bool motion = false, int time = 0, int l = 0, int r = 0, int t = 0,
                              int b = 0);
    ~MotionStateModel() override;

    JsonBoolField* motion;
    JsonIntField* time;
    JsonObjectField* rect;
    MotionRectModel* rectModel;  // owned
};

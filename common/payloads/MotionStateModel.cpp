/*
 * Builds the motion payload, with the bounding rectangle as a nested object under "rect".
 */
#include "common/payloads/MotionStateModel.h"

MotionRectModel::MotionRectModel(int l, int r, int t, int b) {
    this->l = InsertValue("l", l, false);
    this->r = InsertValue("r", r, false);
    this->t = InsertValue("t", t, false);
    this->b = InsertValue("b", b, false);
}

// The initializer list creates the rectangle first, because the body needs it for the "rect"
// field.
MotionStateModel::MotionStateModel(bool motion, int time, int l, int r, int t, int b)
    : rectModel(new MotionRectModel(l, r, t, b)) {
    this->motion = InsertValue("motion", motion, false);
    this->time = InsertValue("time", time, false);
    rect = InsertValue("rect", rectModel, false);
}

MotionStateModel::~MotionStateModel() {
    // This class made the rectangle with new, so it alone deletes it.
    delete rectModel;
}

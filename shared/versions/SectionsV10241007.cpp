/*
 * Builds the "syslog" and "face_detection" objects, whose tables place each key for reading and
 * for writing back. The "protocol" field has four bytes, so three of text and the zero.
 */
#include "shared/versions/SectionsV10241007.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kSyslogKeys[] = {
    {"server", RecordKind::Text, 0, 256, 256},
    {"protocol", RecordKind::Text, 256, 4, 4},
};

// Rows follow the document, not the record: "minDimension" at 780 precedes "maxDimension" at 776,
// and "facePresenceTime" at 800 precedes the four area values at 784 to 796. A trailing true marks
// a key optional; the other rows leave that member at its default, false.
const RecordKey kFaceDetectionKeys[] = {
    {"address", RecordKind::Text, 0, 256, 256},
    {"reservedAddress", RecordKind::Text, 256, 256, 256, true},
    {"token", RecordKind::Text, 512, 256, 256},
    {"threshold", RecordKind::Signed, 768, 4, 0, true},
    {"outMargin", RecordKind::Signed, 772, 4, 0, true},
    {"minDimension", RecordKind::Signed, 780, 4, 0},
    {"maxDimension", RecordKind::Signed, 776, 4, 0},
    {"facePresenceTime", RecordKind::Signed, 800, 4, 0},
    {"recAreaTop", RecordKind::Signed, 784, 4, 0},
    {"recAreaBottom", RecordKind::Signed, 788, 4, 0},
    {"recAreaLeft", RecordKind::Signed, 792, 4, 0},
    {"recAreaRight", RecordKind::Signed, 796, 4, 0},
    {"livenessFrameNum", RecordKind::Signed, 804, 4, 0},
    {"frameInterval", RecordKind::Signed, 808, 4, 0},
    {"detectionMode", RecordKind::Signed, 812, 4, 0},
    {"rectImageFormat", RecordKind::Signed, 816, 4, 0},
};

}  // namespace

SyslogModelV10241007::SyslogModelV10241007(const uint8_t* block) {
    AddKeys(kSyslogKeys, block);
}

FaceDetectionModelV10241007::FaceDetectionModelV10241007(const uint8_t* block) {
    AddKeys(kFaceDetectionKeys, block);
}

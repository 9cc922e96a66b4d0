// The sections of the settings document that layout 0x10241007 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "syslog": no "level".
class SyslogModelV10241007 : public RecordBlockModel {
public:
    explicit SyslogModelV10241007(const uint8_t* block);
};

// "face_detection": no "request": from "token" on every key lies 512 bytes lower.
class FaceDetectionModelV10241007 : public RecordBlockModel {
public:
    explicit FaceDetectionModelV10241007(const uint8_t* block);
};

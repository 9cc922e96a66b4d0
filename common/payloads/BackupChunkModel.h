// One piece of the caller-alias backup transfer: bytes of the backup text with the piece's number
// and the number of pieces, and the direction (1 export from the panel, 2 import into it). A
// message with both numbers 0 asks for a transfer instead of carrying a piece.
#pragma once

#include <string>

#include "json/JsonObject.h"

class BackupChunkModel : public JsonObject {
public:
    // No bytes, all numbers 0.
    BackupChunkModel();

    // Received bytes are copied into the model, so "data" stays readable after the parsed
    // document is gone. Bytes set for sending (data->SetValue) stay the caller's.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;

    bool IsRequest();
    // 1 (export) or 2 (import).
    bool IsManipulationValid();

    JsonDataField* data;
    JsonUIntField* numberChunk;
    JsonUIntField* totalChunk;
    JsonUCharField* backupManipulation;

private:
    std::string received_;
};

/*
 * Registers the chunk's fields and, after a parse, moves received bytes into storage the model
 * owns.
 */
#include "common/payloads/BackupChunkModel.h"

BackupChunkModel::BackupChunkModel() {
    data = InsertValue("data", static_cast<unsigned char*>(nullptr), 0, false);
    numberChunk = InsertValue("numberChunk", 0u, false);
    totalChunk = InsertValue("totalChunk", 0u, false);
    backupManipulation = InsertValue("backupManipulation", static_cast<unsigned char>(0), false);
}

bool BackupChunkModel::FromJson(void* value, FieldRead& read) {
    // Kept for comparison: a document that leaves the field untouched must not cause a copy of
    // bytes the caller set.
    unsigned char* before = data->value;
    bool ok = JsonObject::FromJson(value, read);
    if (data->value != before && data->value != nullptr) {
        // The read pointed the field into the document, which its parser frees on return.
        received_.assign(reinterpret_cast<const char*>(data->value),
                         static_cast<size_t>(data->length));
        // The pointer lasts until received_ is assigned again, so the next chunk read replaces
        // these bytes.
        data->value = reinterpret_cast<unsigned char*>(&received_[0]);
    }
    return ok;
}

bool BackupChunkModel::IsRequest() {
    return numberChunk->value == 0 && totalChunk->value == 0;
}

bool BackupChunkModel::IsManipulationValid() {
    return backupManipulation->value == 1 || backupManipulation->value == 2;
}

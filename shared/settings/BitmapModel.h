// The custom display picture: a whole BMP file of 65078 byte values held as the JSON array
// {"bitmap":[...]}, cut into chunks for the transfer to the peripheral board and the cloud bridge.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/JsonObject.h"

class IntArray;

class BitmapModel : public JsonObject {
public:
    // Entries of a complete picture.
    static constexpr size_t kPictureSize = 65078;

    BitmapModel();
    ~BitmapModel() override;

    // Appends up to the picture size and drops the rest; false for no bytes, a length of 0 or a
    // picture already complete.
    bool AppendData(const uint8_t* bytes, size_t length);
    bool IsComplete() const;
    // The chunk count for chunks of that size; 0 changes nothing.
    void SetChunkSize(unsigned int chunkSize);
    // Copies chunk number (from 1) of chunkSize entries, or what is left of it, into out as bytes;
    // false for no buffer, a number or size of 0, or a number beyond the chunk count.
    bool GetChunk(uint8_t* out, unsigned int number, unsigned int chunkSize) const;
    // Turns the pixel rows bottom-up into top-down (see BitmapRows.h).
    void FlipRows();

    JsonIntArrayField* bitmap;
    unsigned int chunkCount = 0;

private:
    IntArray* entries_;
};

/*
 * Collects a picture's bytes as integers in one array until it holds exactly kPictureSize entries,
 * then hands them out as numbered chunks. SetChunkSize has to run after the last append, since
 * GetChunk refuses numbers above the count it stored.
 */
#include "shared/settings/BitmapModel.h"

#include <algorithm>
#include <vector>

#include "common/text/BitmapRows.h"
#include "json/IntArray.h"

BitmapModel::BitmapModel() : entries_(new IntArray()) {
    entries_->items.reserve(kPictureSize);
    bitmap = InsertValue("bitmap", entries_);
}

BitmapModel::~BitmapModel() {
    delete entries_;
}

bool BitmapModel::AppendData(const uint8_t* bytes, size_t length) {
    std::vector<int>& items = entries_->items;
    if (bytes == nullptr || length == 0 || items.size() >= kPictureSize) {
        return false;
    }
    // The check above leaves items.size() below kPictureSize, so the subtraction can't wrap.
    const size_t taken = std::min(length, kPictureSize - items.size());
    items.insert(items.end(), bytes, bytes + taken);
    return true;
}

bool BitmapModel::IsComplete() const {
    return entries_->items.size() == kPictureSize;
}

void BitmapModel::SetChunkSize(unsigned int chunkSize) {
    if (chunkSize == 0) {
        return;
    }
    const size_t count = entries_->items.size();
    chunkCount = static_cast<unsigned int>(count / chunkSize + (count % chunkSize != 0 ? 1 : 0));
}

bool BitmapModel::GetChunk(uint8_t* out, unsigned int number, unsigned int chunkSize) const {
    if (out == nullptr || number == 0 || chunkSize == 0 || number > chunkCount) {
        return false;
    }
    // The count may have been taken for another size: the chunk is bounded by the array itself.
    const std::vector<int>& items = entries_->items;
    // Widened to 64 bits before multiplying, so a large number can't wrap round to a small offset.
    // With chunks of 1000 a complete picture has 66, and number 66 copies entries 65000 to 65077.
    const uint64_t first = static_cast<uint64_t>(number - 1) * chunkSize;
    const uint64_t end = std::min<uint64_t>(first + chunkSize, items.size());
    for (uint64_t i = first; i < end; ++i) {
        *out++ = static_cast<uint8_t>(items[i]);
    }
    return true;
}

void BitmapModel::FlipRows() {
    FlipBitmapRows(entries_->items.data(), entries_->items.size());
}

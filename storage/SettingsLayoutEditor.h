// Byte tools for layout steps of settings records: a record is a row of blocks, and a step builds
// each block of the new layout from the same block of the old one by copying, skipping and
// inserting. Every read is bounded by the source layout and every write by the target layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/ByteOrder.h"

// Block sizes of one layout, in the record's fixed block order (0 = the layout lacks the block).
struct LayoutView {
    uint32_t size;
    const uint16_t* blocks;
    size_t count;

    uint32_t Offset(size_t block) const;
};

// Copies the first `chars` code points of the UTF-8 text src (at most srcWidth bytes, up to its
// NUL) into dst[dstWidth]: whole characters only, at most 2 * chars bytes (and dstWidth - 1),
// zero-filled. Decoding stops at the first invalid or incomplete sequence.
void CopyUtf8Prefix(char* dst, size_t dstWidth, const char* src, size_t srcWidth, size_t chars);

// Builds one block of the target from one block of the source, front to back. The source
// cursor moves by Copy/Skip/Take, the target cursor by Copy/Zero/Put. An operation that would
// leave either block marks the splice failed and does only what fits.
class Splice {
public:
    Splice() = default;
    Splice(const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t dstSize);

    Splice& Copy(uint32_t n);
    // Copies up to the source offset (a field that stays where it is relative to the cursor).
    Splice& CopyTo(uint32_t srcOffset);
    // Copies what is left of the source; what is left of the target must be as long.
    Splice& Rest();
    Splice& Skip(uint32_t n);
    Splice& SkipRest();
    // Moves the source cursor anywhere (for blocks rebuilt out of order).
    Splice& From(uint32_t srcOffset);
    Splice& Zero(uint32_t n);
    Splice& Put8(uint8_t value);
    Splice& Put16(uint16_t value);
    Splice& Put32(uint32_t value);
    Splice& PutText(const char* text, uint32_t width);
    // A text field of srcWidth bytes becomes one of dstWidth bytes: at most dstWidth - 1
    // characters, NUL-terminated, zero-filled; never reads past the source field.
    Splice& Text(uint32_t srcWidth, uint32_t dstWidth);
    Splice& Utf8Text(uint32_t srcWidth, uint32_t dstWidth, uint32_t chars);

    uint8_t Take8();
    uint16_t Take16();
    uint32_t Take32();

    // Every target byte written and the whole source used (unless it was read out of order).
    bool Complete() const;
    bool Failed() const { return failed_; }

private:
    bool Read(uint32_t n);
    bool Write(uint32_t n);

    const uint8_t* src_ = nullptr;
    uint32_t srcSize_ = 0;
    uint32_t srcPos_ = 0;
    uint8_t* dst_ = nullptr;
    uint32_t dstSize_ = 0;
    uint32_t dstPos_ = 0;
    bool outOfOrder_ = false;
    bool failed_ = false;
};

// One layout step of a whole record. The target starts all zero; blocks of unchanged size are
// copied at once; every other block of the target must be built through Block() before Finish().
class LayoutStep {
public:
    static constexpr size_t kMaxBlocks = 40;

    LayoutStep(const void* src, const LayoutView& from, void* dst, const LayoutView& to);

    // The splice of a block (opened on first use; a block copied whole is rebuilt from scratch).
    Splice& Block(size_t block);

    // Bounded field access: source fields of the old layout, target fields of the new one.
    uint8_t Src8(size_t block, uint32_t offset);
    uint16_t Src16(size_t block, uint32_t offset);
    uint32_t Src32(size_t block, uint32_t offset);
    int32_t SrcInt(size_t block, uint32_t offset) {
        return static_cast<int32_t>(Src32(block, offset));
    }
    const uint8_t* SrcField(size_t block, uint32_t offset, uint32_t width);
    uint8_t Dst8(size_t block, uint32_t offset);
    uint16_t Dst16(size_t block, uint32_t offset);
    uint32_t Dst32(size_t block, uint32_t offset);
    int32_t DstInt(size_t block, uint32_t offset) {
        return static_cast<int32_t>(Dst32(block, offset));
    }
    uint8_t* DstField(size_t block, uint32_t offset, uint32_t width);
    void Set8(size_t block, uint32_t offset, uint8_t value);
    void Set16(size_t block, uint32_t offset, uint16_t value);
    void Set32(size_t block, uint32_t offset, uint32_t value);
    void SetText(size_t block, uint32_t offset, uint32_t width, const char* text);

    // 1 when every block of the target was written whole and nothing went out of bounds, else 0.
    int Finish();

private:
    const uint8_t* src_;
    LayoutView from_;
    uint8_t* dst_;
    LayoutView to_;
    Splice splices_[kMaxBlocks];
    Splice inert_;  // handed out for a block the layout does not have
    bool opened_[kMaxBlocks] = {};
    bool copied_[kMaxBlocks] = {};
    bool failed_ = false;
};

/*
 * Rebuilds a settings record in another layout, block by block. A LayoutStep first clears the
 * target and copies the blocks whose size is unchanged; the caller then builds the others through
 * splices, which move one cursor over the old block and one over the new. Single fields can be
 * read or patched in between. An operation that goes out of bounds sets a lasting failure flag
 * instead of stopping, so calls can be chained and the outcome read once from Finish.
 */
#include "storage/SettingsLayoutEditor.h"

#include <cstring>

// Adds up the sizes before the block: with sizes 4, 0, 6, block 2 starts at 4. An index past the
// end gives the sum of all blocks.
uint32_t LayoutView::Offset(size_t block) const {
    uint32_t offset = 0;
    for (size_t b = 0; b < block && b < count; ++b) {
        offset += blocks[b];
    }
    return offset;
}

namespace {

// Length of the valid UTF-8 sequence at p (at most `left` bytes available), 0 when invalid,
// incomplete or NUL.
size_t Utf8SequenceLength(const uint8_t* p, size_t left) {
    // Read before left is looked at, so the caller must have at least one byte available.
    uint8_t lead = p[0];
    if (lead == 0) {
        return 0;
    }
    if (lead < 0x80) {
        return 1;
    }
    size_t length;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // above U+10FFFF
        }
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read, or a cut-off sequence would be read past
    // its end.
    if (length > left) {
        return 0;
    }
    if (p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

void CopyUtf8Prefix(char* dst, size_t dstWidth, const char* src, size_t srcWidth, size_t chars) {
    if (dstWidth == 0) {
        return;
    }
    memset(dst, 0, dstWidth);
    // The byte budget can end the copy before the character count does: with chars 4 and dstWidth
    // 16 the limit is 8, so of four 3-byte characters only two are kept, as a third would make 9.
    size_t limit = 2 * chars;
    if (limit > dstWidth - 1) {
        limit = dstWidth - 1;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
    size_t pos = 0;
    size_t kept = 0;
    for (size_t n = 0; n < chars && pos < srcWidth; ++n) {
        size_t length = Utf8SequenceLength(in + pos, srcWidth - pos);
        if (length == 0 || kept + length > limit) {
            break;
        }
        pos += length;
        kept += length;
    }
    memcpy(dst, src, kept);
}

Splice::Splice(const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t dstSize)
    : src_(src), srcSize_(srcSize), dst_(dst), dstSize_(dstSize) {}

// Only checks and leaves the cursor alone. Comparing with the remainder avoids the wrap that
// srcPos_ + n could have, and relies on srcPos_ not exceeding srcSize_.
bool Splice::Read(uint32_t n) {
    if (n > srcSize_ - srcPos_) {
        failed_ = true;
        return false;
    }
    return true;
}

bool Splice::Write(uint32_t n) {
    if (n > dstSize_ - dstPos_) {
        failed_ = true;
        return false;
    }
    return true;
}

// Cuts the length first to the source, then to the target: asked for 10 with 6 left to read and 4
// to write, it copies 4, moves both cursors by 4 and marks the failure.
Splice& Splice::Copy(uint32_t n) {
    uint32_t fit = n;
    if (!Read(fit)) {
        fit = srcSize_ - srcPos_;
    }
    if (!Write(fit)) {
        fit = dstSize_ - dstPos_;
    }
    if (fit > 0) {
        memcpy(dst_ + dstPos_, src_ + srcPos_, fit);
    }
    srcPos_ += fit;
    dstPos_ += fit;
    return *this;
}

Splice& Splice::CopyTo(uint32_t srcOffset) {
    if (srcOffset < srcPos_) {
        failed_ = true;
        return *this;
    }
    return Copy(srcOffset - srcPos_);
}

Splice& Splice::Rest() {
    if (srcSize_ - srcPos_ != dstSize_ - dstPos_) {
        failed_ = true;
    }
    return Copy(srcSize_ - srcPos_);
}

Splice& Splice::Skip(uint32_t n) {
    srcPos_ = Read(n) ? srcPos_ + n : srcSize_;
    return *this;
}

Splice& Splice::SkipRest() {
    srcPos_ = srcSize_;
    return *this;
}

// From here on Complete no longer asks for the source cursor to stand at the end, as its position
// no longer tells what was used.
Splice& Splice::From(uint32_t srcOffset) {
    outOfOrder_ = true;
    if (srcOffset > srcSize_) {
        failed_ = true;
        srcOffset = srcSize_;
    }
    srcPos_ = srcOffset;
    return *this;
}

Splice& Splice::Zero(uint32_t n) {
    uint32_t fit = Write(n) ? n : dstSize_ - dstPos_;
    if (fit > 0) {
        memset(dst_ + dstPos_, 0, fit);
    }
    dstPos_ += fit;
    return *this;
}

Splice& Splice::Put8(uint8_t value) {
    if (Write(1)) {
        dst_[dstPos_++] = value;
    }
    return *this;
}

// A value that does not fit is left out whole, and the target cursor stays where it is.
Splice& Splice::Put16(uint16_t value) {
    if (Write(2)) {
        SetLe16(dst_ + dstPos_, value);
        dstPos_ += 2;
    }
    return *this;
}

Splice& Splice::Put32(uint32_t value) {
    if (Write(4)) {
        SetLe32(dst_ + dstPos_, value);
        dstPos_ += 4;
    }
    return *this;
}

Splice& Splice::PutText(const char* text, uint32_t width) {
    // A width of 0 passes Write, so it is caught here before width - 1 wraps.
    if (!Write(width) || width == 0) {
        return Zero(width);
    }
    size_t length = strnlen(text, width - 1);
    memset(dst_ + dstPos_, 0, width);
    memcpy(dst_ + dstPos_, text, length);
    dstPos_ += width;
    return *this;
}

Splice& Splice::Text(uint32_t srcWidth, uint32_t dstWidth) {
    if (!Read(srcWidth) || !Write(dstWidth) || dstWidth == 0) {
        // The source field is passed over even when the target cannot take it, so later fields are
        // still read from their own place.
        Skip(srcWidth);
        return Zero(dstWidth);
    }
    // Going from 4 to 10 bytes the limit is 4, so an unterminated source stays within its field;
    // from 16 to 8 it is 7, which leaves room for the NUL.
    uint32_t limit = srcWidth < dstWidth - 1 ? srcWidth : dstWidth - 1;
    size_t length = strnlen(reinterpret_cast<const char*>(src_ + srcPos_), limit);
    memset(dst_ + dstPos_, 0, dstWidth);
    memcpy(dst_ + dstPos_, src_ + srcPos_, length);
    srcPos_ += srcWidth;
    dstPos_ += dstWidth;
    return *this;
}

Splice& Splice::Utf8Text(uint32_t srcWidth, uint32_t dstWidth, uint32_t chars) {
    if (!Read(srcWidth) || !Write(dstWidth)) {
        Skip(srcWidth);
        return Zero(dstWidth);
    }
    CopyUtf8Prefix(reinterpret_cast<char*>(dst_ + dstPos_), dstWidth,
                   reinterpret_cast<const char*>(src_ + srcPos_), srcWidth, chars);
    srcPos_ += srcWidth;
    dstPos_ += dstWidth;
    return *this;
}

uint8_t Splice::Take8() {
    if (!Read(1)) {
        return 0;
    }
    return src_[srcPos_++];
}

uint16_t Splice::Take16() {
    // One byte may still be left here, so the cursor is moved to the end; in Take8 a failed read
    // means it is there already.
    if (!Read(2)) {
        srcPos_ = srcSize_;
        return 0;
    }
    uint16_t value = GetLe16(src_ + srcPos_);
    srcPos_ += 2;
    return value;
}

uint32_t Splice::Take32() {
    if (!Read(4)) {
        srcPos_ = srcSize_;
        return 0;
    }
    uint32_t value = GetLe32(src_ + srcPos_);
    srcPos_ += 4;
    return value;
}

bool Splice::Complete() const {
    return !failed_ && dstPos_ == dstSize_ && (outOfOrder_ || srcPos_ == srcSize_);
}

// The buffers must not overlap, since the target is cleared first, and the block size arrays must
// outlive the step because the views only point to them.
LayoutStep::LayoutStep(const void* src, const LayoutView& from, void* dst, const LayoutView& to)
    : src_(static_cast<const uint8_t*>(src)),
      from_(from),
      dst_(static_cast<uint8_t*>(dst)),
      to_(to) {
    memset(dst_, 0, to_.size);
    if (to_.count > kMaxBlocks || from_.count != to_.count) {
        failed_ = true;
        return;
    }
    for (size_t b = 0; b < to_.count; ++b) {
        // Equal size is the only test, so a block whose fields changed within the same size must
        // still be rebuilt through Block. Offsets are taken per layout: for sizes 4, 6, 8 becoming
        // 4, 10, 8, block 2 moves from 10 to 14.
        if (to_.blocks[b] != 0 && from_.blocks[b] == to_.blocks[b]) {
            memcpy(dst_ + to_.Offset(b), src_ + from_.Offset(b), to_.blocks[b]);
            copied_[b] = true;
        }
    }
}

Splice& LayoutStep::Block(size_t block) {
    if (block >= to_.count || block >= kMaxBlocks) {
        failed_ = true;
        inert_ = Splice();
        return inert_;
    }
    if (!opened_[block]) {
        opened_[block] = true;
        uint8_t* target = dst_ + to_.Offset(block);
        // The first opening wipes the block, including values set earlier through Set8 and its
        // siblings, so patch fields after opening it. Later calls return the same splice with its
        // cursors kept.
        memset(target, 0, to_.blocks[block]);
        splices_[block] =
            Splice(src_ + from_.Offset(block), from_.blocks[block], target, to_.blocks[block]);
    }
    return splices_[block];
}

// The offset is checked first so that the subtraction cannot wrap: in a block of 8, offset 6 with
// width 4 is refused because only 2 bytes are left.
const uint8_t* LayoutStep::SrcField(size_t block, uint32_t offset, uint32_t width) {
    if (block >= from_.count || offset > from_.blocks[block] ||
        width > from_.blocks[block] - offset) {
        failed_ = true;
        return nullptr;
    }
    return src_ + from_.Offset(block) + offset;
}

uint8_t* LayoutStep::DstField(size_t block, uint32_t offset, uint32_t width) {
    if (block >= to_.count || offset > to_.blocks[block] || width > to_.blocks[block] - offset) {
        failed_ = true;
        return nullptr;
    }
    return dst_ + to_.Offset(block) + offset;
}

// A refused read gives 0, which looks like a stored 0; only Finish tells them apart.
uint8_t LayoutStep::Src8(size_t block, uint32_t offset) {
    const uint8_t* p = SrcField(block, offset, 1);
    return p != nullptr ? *p : 0;
}

uint16_t LayoutStep::Src16(size_t block, uint32_t offset) {
    const uint8_t* p = SrcField(block, offset, 2);
    return p != nullptr ? GetLe16(p) : 0;
}

uint32_t LayoutStep::Src32(size_t block, uint32_t offset) {
    const uint8_t* p = SrcField(block, offset, 4);
    return p != nullptr ? GetLe32(p) : 0;
}

uint8_t LayoutStep::Dst8(size_t block, uint32_t offset) {
    uint8_t* p = DstField(block, offset, 1);
    return p != nullptr ? *p : 0;
}

uint16_t LayoutStep::Dst16(size_t block, uint32_t offset) {
    uint8_t* p = DstField(block, offset, 2);
    return p != nullptr ? GetLe16(p) : 0;
}

uint32_t LayoutStep::Dst32(size_t block, uint32_t offset) {
    uint8_t* p = DstField(block, offset, 4);
    return p != nullptr ? GetLe32(p) : 0;
}

// Patching does not count as building: a block whose size changed still has to be filled through
// its splice.
void LayoutStep::Set8(size_t block, uint32_t offset, uint8_t value) {
    if (uint8_t* p = DstField(block, offset, 1)) {
        *p = value;
    }
}

void LayoutStep::Set16(size_t block, uint32_t offset, uint16_t value) {
    if (uint8_t* p = DstField(block, offset, 2)) {
        SetLe16(p, value);
    }
}

void LayoutStep::Set32(size_t block, uint32_t offset, uint32_t value) {
    if (uint8_t* p = DstField(block, offset, 4)) {
        SetLe32(p, value);
    }
}

void LayoutStep::SetText(size_t block, uint32_t offset, uint32_t width, const char* text) {
    if (uint8_t* p = DstField(block, offset, width)) {
        if (width == 0) {
            return;
        }
        memset(p, 0, width);
        memcpy(p, text, strnlen(text, width - 1));
    }
}

// An opened block must be complete even if it had been copied before. A block of size 0 in the
// target needs nothing, so its old content is dropped without a failure.
int LayoutStep::Finish() {
    bool whole = !failed_;
    for (size_t b = 0; b < to_.count && b < kMaxBlocks; ++b) {
        if (opened_[b]) {
            whole = whole && splices_[b].Complete();
        } else if (to_.blocks[b] != 0 && !copied_[b]) {
            whole = false;
        }
    }
    return whole ? 1 : 0;
}

/*
 * Decides whether a stored firmware image should go to a device, and serves that image in blocks.
 * ValidateRequest loads the whole file through ReadImage, finds the image's version and gives 1
 * only when the hardware fits and the version differs from the one in the request. ReadDataFrame
 * copies from the loaded image, so a validation that got as far as loading it has to come first.
 * The base class takes the version from a checksummed trailer, the V2 class from a description
 * block inside the image.
 */
#include "intercom/periph/FirmwareDevice.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/text/TextParse.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "platform/ostrel/FileStorage.h"

namespace {

constexpr uint32_t kTrailerMagic0 = 0xD5E2F801;
constexpr uint32_t kTrailerMagic1 = 0x4A3842BB;
constexpr uint32_t kAppDescriptionMagic = 0xABCD5432;
constexpr uint32_t kMaxImageV1 = 1048576;
constexpr uint32_t kMaxImageV2 = 2097152;
constexpr uint16_t kHardwareV2 = 3;

// Firmware versions compare as the pair major, minor.
bool SameFirmware(uint8_t major1, uint8_t minor1, uint8_t major2, uint8_t minor2) {
    return major1 == major2 && minor1 == minor2;
}

}  // namespace

const uint8_t* FindFirmwareTrailer(const uint8_t* image, uint32_t size) {
    if (image == nullptr || size < static_cast<uint32_t>(kFirmwareTrailerSize)) {
        return nullptr;
    }
    // The search runs backwards from the last place a whole trailer fits, so the trailer nearest
    // the end wins and bytes after it are tolerated.
    int64_t at = static_cast<int64_t>(size) - kFirmwareTrailerSize;
    while (at >= 0) {
        const uint8_t* candidate = image + at;
        if (GetLe32(candidate) != kTrailerMagic0) {
            at -= 4;
            continue;
        }
        if (GetLe32(candidate + 4) != kTrailerMagic1) {
            // Two words can be skipped: a trailer starting 4 bytes earlier would need the second
            // magic here, where the first one was just found.
            at -= 8;
            continue;
        }
        const uint32_t covered = GetLe32(candidate + 8);
        // The covered bytes end right before the trailer, so a length above at would start the
        // copy before the image.
        if (covered > size || covered > static_cast<uint64_t>(at)) {
            at -= 4;
            continue;
        }
        // Word copies: the covered range need not be aligned in the buffer.
        std::vector<uint32_t> words(covered / 4 + 5);
        memcpy(words.data(), candidate - covered, (covered / 4) * 4);
        memcpy(words.data() + covered / 4, candidate, kFirmwareTrailerSize);
        // The checksum runs over the covered words and the trailer, with all ones in place of the
        // stored checksum, which cannot cover itself. With 1000 covered bytes that is 250 + 5 =
        // 255 words, the last one replaced.
        words.back() = 0xFFFFFFFF;
        if (CalcCrc32(0, words.data(), words.size()) == GetLe32(candidate + 16)) {
            return candidate;
        }
        at -= kFirmwareTrailerSize;
    }
    return nullptr;
}

BaseFirmwareDevice::BaseFirmwareDevice(uint32_t deviceType, const char* path,
                                       const uint8_t* request)
    : deviceType_(deviceType), file_(std::make_unique<FileStorage>(path, true)) {
    // The request is copied, so the caller's buffer need not outlive the device.
    memcpy(request_, request, kFirmwareRequestSize);
}

BaseFirmwareDevice::~BaseFirmwareDevice() = default;

uint32_t BaseFirmwareDevice::RequestType() const {
    return GetLe32(request_ + 4);
}

bool BaseFirmwareDevice::ReadImage(uint32_t maxSize, const char* who) {
    // Dropped first, so after any failure below ReadDataFrame refuses to serve rather than sending
    // an older image.
    image_.reset();
    if (RequestType() != deviceType_) {
        return false;
    }
    const int64_t total = file_->GetTotalSize();
    if (total < 1 || total > static_cast<int64_t>(maxSize)) {
        return false;
    }
    imageSize = static_cast<uint32_t>(total);
    if (imageSize % 4 != 0) {
        Log("[E] %s. (dev:%08X) file size (%u) not aligned to 4", who, deviceType_, imageSize);
        return false;
    }
    std::unique_ptr<uint8_t[]> image(new uint8_t[imageSize]);
    const int64_t got =
        file_->SetCurrentPosition(0) ? file_->Read(image.get(), imageSize) : int64_t{-1};
    // A short read counts as a failure too; image_ is set only once the whole file is in memory.
    if (got != static_cast<int64_t>(imageSize)) {
        Log("[E] %s. (dev:%08X) file read error", who, deviceType_);
        return false;
    }
    imageSize = static_cast<uint32_t>(got);
    image_ = std::move(image);
    return true;
}

int BaseFirmwareDevice::ValidateRequest() {
    if (!ReadImage(kMaxImageV1, "BaseFirmwareDevice::ValidateRequest")) {
        return 0;
    }
    const uint8_t* trailer = FindFirmwareTrailer(image_.get(), imageSize);
    if (trailer == nullptr) {
        return 0;
    }
    const uint16_t imageHw = GetLe16(trailer + 12);
    const uint8_t imageMajor = trailer[14];
    const uint8_t imageMinor = trailer[15];
    const uint16_t requestHw = GetLe16(request_ + 8);
    const uint8_t requestMajor = request_[12];
    const uint8_t requestMinor = request_[13];
    // Any difference counts, not only a newer image: 2.5 in the file against 2.7 in the request
    // gives 1, so a downgrade is possible.
    const bool differs = !SameFirmware(imageMajor, imageMinor, requestMajor, requestMinor);
    int result = 0;
    if (imageHw == requestHw) {
        // Hardware 1 and 2 of the V1 periph board accept each other's images; for other device
        // types the numbers must be equal or the request's must be 0.
        result = differs;
    } else if (deviceType_ == kFirmwarePeriphBoardV1 && (imageHw == 1 || imageHw == 2) &&
               (requestHw == 1 || requestHw == 2)) {
        result = differs;
    } else if (requestHw != 0) {
        // A request with hardware 0 names no revision; it is accepted only when its byte 10 lies
        // within 11 to 199.
        result = 0;
    } else if (request_[10] < 11 || request_[10] > 199) {
        result = 0;
    } else {
        result = differs;
    }
    Log("[C] BaseFirmwareDevice::ValidateRequest. (dev:%08X) res:%d, curr(hw:%04d, fw:%02d.%03d), "
        "req(hw:%04d, fw:%02d.%03d) ",
        deviceType_, result, imageHw, imageMajor, imageMinor, requestHw, requestMajor,
        requestMinor);
    return result;
}

bool BaseFirmwareDevice::ReadDataFrame(uint8_t* block) {
    // Cleared first, so the last block is padded with zeros when fewer bytes are left than a block
    // holds. The position is not moved here; that is up to the caller.
    memset(block, 0, kFirmwareBlockSize);
    if (!image_ || position < 0 || static_cast<uint32_t>(position) >= imageSize) {
        Log("[E] BaseFirmwareDevice::ReadDataFrame. (dev:%08X) file read error", deviceType_);
        return false;
    }
    const uint32_t left = imageSize - static_cast<uint32_t>(position);
    memcpy(block, image_.get() + position,
           left < static_cast<uint32_t>(kFirmwareBlockSize) ? left : kFirmwareBlockSize);
    return true;
}

int FirmwarePeriphBoardV2::ValidateRequest() {
    if (!ReadImage(kMaxImageV2, "FirmwarePeriphBoardV2::ValidateRequest")) {
        return 0;
    }
    const uint8_t* data = image_.get();
    // ReadImage refuses an empty file, so the first byte exists.
    if (data[0] != 0xE9) {
        Log("[E] FirmwarePeriphBoardV2::Validate. (dev:%08X) OTA image has invalid magic byte "
            "(expected 0xE9, saw 0x%02x)",
            deviceType_, data[0]);
    }
    int64_t magic = -1;
    // Looks at every byte offset, not just aligned ones, and keeps the first match; the texts
    // below are found relative to it.
    for (uint32_t i = 0; i + 4 <= imageSize; ++i) {
        if (GetLe32(data + i) == kAppDescriptionMagic) {
            magic = i;
            break;
        }
    }
    if (magic < 0) {
        return 0;
    }
    // Texts of the description, cut at the image's end.
    auto text = [&](uint32_t offset, size_t size) {
        std::string value;
        for (uint32_t i = 0; i < size && magic + offset + i < imageSize; ++i) {
            const char c = static_cast<char>(data[magic + offset + i]);
            if (c == '\0') {
                break;
            }
            value += c;
        }
        return value;
    };
    // Two neighbouring 32-byte fields: the version at 16 to 47 after the magic, the project name
    // from 48. A text filling its field needs no terminator.
    const std::string version = text(16, 32);
    const std::string project = text(48, 32);
    uint32_t major = 0;
    uint32_t minor = 0;
    const size_t point = version.find('.');
    // The point is checked before the text after it is parsed. Both numbers must fit a byte, as
    // the comparison below narrows them: 256 would otherwise pass for 0. If either part fails, as
    // in "3.300", the version becomes 0.0 as a whole.
    if (!ParseUInt(version.c_str(), &major) || major > 255 || point == std::string::npos ||
        !ParseUInt(version.c_str() + point + 1, &minor) || minor > 255) {
        major = 0;
        minor = 0;
    }
    const uint16_t requestHw = GetLe16(request_ + 8);
    const uint8_t requestMajor = request_[12];
    const uint8_t requestMinor = request_[13];
    int result = 0;
    if (requestHw == kHardwareV2) {
        // The project name guards against an image built for something else; as in the base class,
        // any version difference then gives 1.
        result = project == "PeriphBoardV2" &&
                 !SameFirmware(static_cast<uint8_t>(major), static_cast<uint8_t>(minor),
                               requestMajor, requestMinor);
    }
    Log("[C] FirmwarePeriphBoardV2::ValidateRequest. (dev:%08X) prj:'%s' res:%d, curr(hw:%04d, "
        "fw:%02d.%03d), req(hw:%04d, fw:%02d.%03d) ",
        deviceType_, project.c_str(), result, kHardwareV2, static_cast<int>(major),
        static_cast<int>(minor), requestHw, requestMajor, requestMinor);
    return result;
}

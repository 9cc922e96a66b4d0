// One firmware image opened for one update request of the board or the keypad: checks the image
// against the request and reads it in 512-byte blocks.
#pragma once

#include <cstdint>
#include <memory>

class FileStorage;

constexpr uint32_t kFirmwarePeriphBoardV1 = 0x17007081;
constexpr uint32_t kFirmwarePeriphBoardV2 = 0x17007082;
constexpr uint32_t kFirmwareKeypadV1 = 0x17009081;
constexpr int kFirmwareRequestSize = 14;
constexpr int kFirmwareBlockSize = 512;
constexpr int kFirmwareTrailerSize = 20;

// The 20-byte trailer that ends a board V1 or keypad image, or null when the image has none whose
// CRC-32 matches.
const uint8_t* FindFirmwareTrailer(const uint8_t* image, uint32_t size);

class BaseFirmwareDevice {
public:
    BaseFirmwareDevice(uint32_t deviceType, const char* path, const uint8_t* request);
    virtual ~BaseFirmwareDevice();
    BaseFirmwareDevice(const BaseFirmwareDevice&) = delete;
    BaseFirmwareDevice& operator=(const BaseFirmwareDevice&) = delete;

    // Nonzero when the image is valid and its versions call for an upload.
    virtual int ValidateRequest();
    // The 512 bytes at the upload position from the checked image, zero beyond its end; false
    // when no checked image holds that position.
    bool ReadDataFrame(uint8_t* block);

    uint32_t DeviceType() const { return deviceType_; }
    uint32_t RequestType() const;

    int32_t position = -1;
    uint32_t imageSize = 0;

protected:
    // Reads the whole image of at most maxSize bytes into image_; the logs name the validating
    // class.
    bool ReadImage(uint32_t maxSize, const char* who);

    uint8_t request_[kFirmwareRequestSize] = {};
    const uint32_t deviceType_;
    std::unique_ptr<FileStorage> file_;
    // The bytes that were checked: the blocks are sent from them, never from the file again,
    // which may have changed since.
    std::unique_ptr<uint8_t[]> image_;
};

class FirmwarePeriphBoardV1 : public BaseFirmwareDevice {
public:
    FirmwarePeriphBoardV1(const char* path, const uint8_t* request)
        : BaseFirmwareDevice(kFirmwarePeriphBoardV1, path, request) {}
};

class FirmwareKeypadV1 : public BaseFirmwareDevice {
public:
    FirmwareKeypadV1(const char* path, const uint8_t* request)
        : BaseFirmwareDevice(kFirmwareKeypadV1, path, request) {}
};

class FirmwarePeriphBoardV2 : public BaseFirmwareDevice {
public:
    FirmwarePeriphBoardV2(const char* path, const uint8_t* request)
        : BaseFirmwareDevice(kFirmwarePeriphBoardV2, path, request) {}
    int ValidateRequest() override;
};

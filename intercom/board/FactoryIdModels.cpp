/*
 * Provisioning data passes through three models: the server address that comes in, the panel
 * description that goes out, and the identity that comes back. The two incoming ones are parsed
 * first and then checked with Validate, which stops at the first bad field. The outgoing one is
 * built entirely in its constructor from fixed panel values, the firmware version and the board's
 * binary record.
 */
#include "intercom/board/FactoryIdModels.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/NetworkSettingsHelper.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"

namespace {

constexpr uint32_t kPanelModel = 0x17008081;
constexpr uint32_t kPanelHardware = 2;
constexpr int kInfoSize = 257;

// Pads to eight lowercase digits, so 2 becomes "00000002"; with the terminator that takes 9 of the
// 16 bytes.
std::string Hex8(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

FactoryIdUrlModel::FactoryIdUrlModel() {
    protocol = InsertValue("protocol", "", 256, true);
    hostname = InsertValue("hostname", "", 512, true);
    // -1 lies outside the range Validate accepts, so a port that was never filled in is refused.
    port = InsertValue("port", -1, true);
    pathname = InsertValue("pathname", "", 512, true);
}

bool FactoryIdUrlModel::Validate() const {
    // The comparison is exact: "https" and "HTTP" both fail. The pathname is not checked at all.
    if (strcmp(protocol->value, "http") != 0) {
        Log("[E] FactoryIdUrlModel: error protocol: '%s'", protocol->value);
        return false;
    }
    if (hostname->value[0] == '\0') {
        Log("[E] FactoryIdUrlModel: error hostname: empty");
        return false;
    }
    if (port->value < 1 || port->value > std::numeric_limits<uint16_t>::max()) {
        Log("[E] FactoryIdUrlModel: error port: '%d'", port->value);
        return false;
    }
    return true;
}

FactoryIdDeviceInfoModel::FactoryIdDeviceInfoModel(const uint8_t* record) {
    // The string from Hex8 lives only until the end of this statement, so InsertValue has to take
    // its text during the call.
    cameraModel = InsertValue("camera_model", Hex8(kPanelModel).c_str(), kInfoSize, false);
    cameraSw = InsertValue("camera_sw", GetFirmwareVersionText(), kInfoSize, false);
    cameraHw = InsertValue("camera_hw", Hex8(kPanelHardware).c_str(), kInfoSize, false);
    boardModel =
        InsertValue("board_model", Hex8(GetLe32(record + DeviceDataField::kModelCode)).c_str(),
                    kInfoSize, false);
    // The record stores this as two little-endian bytes, which are widened before formatting:
    // bytes 02 01 give 0x0102 and the text "00000102".
    boardSw =
        InsertValue("board_sw", Hex8(GetLe16(record + DeviceDataField::kBoardFirmware)).c_str(),
                    kInfoSize, false);
    boardHw =
        InsertValue("board_hw", Hex8(GetLe16(record + DeviceDataField::kHardwareRevision)).c_str(),
                    kInfoSize, false);
    product = InsertValue("product", "QX-5050", kInfoSize, false);
}

FactoryIdResponseModel::FactoryIdResponseModel() {
    deviceMac = InsertValue("device_mac", "", 256, true);
    deviceSn = InsertValue("device_sn", "", 256, true);
    deviceUuid = InsertValue("device_uuid", "", 256, true);
}

// FactoryIdReader parses the MAC and the UUID without looking at the parsers' results, so it
// depends on these checks having passed first.
bool FactoryIdResponseModel::Validate() const {
    if (!NetworkSettingsHelper::IsValidMac(deviceMac->value)) {
        Log("[E] FactoryIdResponseModel error - no valid Mac: '%s'", deviceMac->value);
        return false;
    }
    if (!HasText16(deviceSn->value)) {
        Log("[E] FactoryIdResponseModel error - no valid SerialNumber: '%s'", deviceSn->value);
        return false;
    }
    if (!IsUuidTextValid(deviceUuid->value)) {
        Log("[E] FactoryIdResponseModel error - no valid Uuid: '%s'", deviceUuid->value);
        return false;
    }
    return true;
}

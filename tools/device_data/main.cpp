// Writes a development device data record into "DeviceDataAvailability" (the segment name takes
// PANEL_SHM_PREFIX), as the intercom program does from the board's identity; "clear" removes it.
// Options: --name TEXT (device name), --mac aa:bb:cc:dd:ee:ff, --uuid 8-4-4-4-12 text.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/NetworkSettingsHelper.h"
#include "common/system/SystemHelper.h"

namespace {

// Returns the exit status so that main can print the text and leave in one statement.
int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--name TEXT] [--mac MAC] [--uuid UUID] | clear\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "clear") == 0) {
        SystemHelper::WriteDeviceData(nullptr);
        return 0;
    }
    std::string name = "dev-panel";
    uint8_t mac[kMacSize] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint8_t uuid[kUuidSize] = {0xde, 0x7e, 0x10, 0x9e, 0x00, 0x00, 0x40, 0x00,
                               0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    // Options are taken in pairs of name and value, so a name left without a value at the end is
    // refused. Nothing is written until every pair has been accepted, and a bad command line
    // leaves the existing record as it was.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return Usage(argv[0]);
        }
        const char* option = argv[i];
        const char* value = argv[i + 1];
        // Stays false for an unknown option as well as for a refused value, so one test below
        // covers both.
        bool taken = false;
        if (std::strcmp(option, "--name") == 0) {
            // Strictly shorter than the field, which keeps room for a terminating zero.
            taken = std::strlen(value) < kBoardRevisionTextSize;
            name = value;
        } else if (std::strcmp(option, "--mac") == 0) {
            taken = NetworkSettingsHelper::ParseMac(value, mac);
        } else if (std::strcmp(option, "--uuid") == 0) {
            taken = ParseUuidText(value, uuid);
        }
        if (!taken) {
            return Usage(argv[0]);
        }
    }
    // Zeroed first: the name is copied without its terminator, and the zeros behind it end the
    // text.
    uint8_t data[kDeviceDataSize] = {};
    std::memcpy(data + DeviceDataField::kBoardRevisionText, name.c_str(), name.size());
    std::memcpy(data + DeviceDataField::kMac, mac, kMacSize);
    // Copies kSerialNumberSize bytes whatever the text, so the literal must not be shorter than
    // that.
    std::memcpy(data + DeviceDataField::kSerialNumber, "DEV0000000000001", kSerialNumberSize);
    std::memcpy(data + DeviceDataField::kUuid, uuid, kUuidSize);
    SystemHelper::WriteDeviceData(data);
    return 0;
}

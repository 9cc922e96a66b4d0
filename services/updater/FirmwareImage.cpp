/*
 * Reads and checks the raw bytes of a firmware image and works out whether its settings layouts
 * are older than this system's. The byte helpers serve the header check, the version extraction
 * and the updater's own reads, while the CRC runs over data handed in piece by piece. A version
 * set comes either from the header or, for a listed checksum, from the release table, and can then
 * be turned into JSON.
 */
#include "services/updater/FirmwareImage.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/os/ByteOrder.h"
#include "platform/os/DevicePath.h"
#include "storage/StoragesVersionsModel.h"

namespace {

constexpr uint64_t kCrc64Polynomial = 0x42F0E1EBA9EA3693ull;

// Entry i is the register left after byte i has gone through eight shift steps from the top. For i
// = 1 the bit reaches position 63 after seven shifts and the eighth drops it, so table[1] is the
// polynomial itself.
std::array<uint64_t, 256> MakeCrc64Table() {
    std::array<uint64_t, 256> table{};
    for (uint64_t i = 0; i < 256; ++i) {
        uint64_t crc = i << 56;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & (1ull << 63)) != 0 ? (crc << 1) ^ kCrc64Polynomial : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

// The layout versions of this system's records; 0 for keys that are not compared.
constexpr uint32_t kCurrentVersions[kVersionKeys] = {
    0x10250214, 0x30240416, 5, 0x20241028, 0xA0221028, 7, 6,
    0x10250219, 3,          0, 0x20250307, 0x20240126, 0, 0x20240524};

constexpr VersionSet Release(uint32_t settings, uint32_t periph, uint32_t ukd) {
    return VersionSet{{settings, 0x30230116, 5, 8, 0xA0221028, 7, 6, periph, 3, 1, 3, ukd, 1,
                       0xF1240101, 0xF1240101, 0xF1240101, 0xF1240101}};
}

// A row's position is the entry number used in PANEL_RELEASE_CHECKSUMS, so equal neighbouring rows
// must stay and new ones belong at the end.
constexpr int kReleases = 13;
constexpr VersionSet kKnownReleases[kReleases] = {
    Release(0x10230127, 8, 3),
    Release(0x10230207, 8, 3),
    Release(0x10230207, 8, 3),
    Release(0x10230419, 0x10230327, 3),
    Release(0x10230529, 0x10230327, 0x20230516),
    Release(0x10230629, 0x10230327, 0x20230608),
    Release(0x10230718, 0x10230327, 0x20230608),
    Release(0x10230831, 0x10230823, 0x20230608),
    Release(0x10230831, 0x10230823, 0x20230608),
    Release(0x10231018, 0x10230823, 0x20231018),
    Release(0x10231123, 0x10230823, 0x20231018),
    Release(0x10231221, 0x10231205, 0x20231018),
    Release(0x10240130, 0x10231205, 0x20231018),
};

// The checksums of those releases' images are not known to us, so the table holds none that can
// match; PANEL_RELEASE_CHECKSUMS ("<entry>=<hex checksum>,...") names them for a run.
const VersionSet* FindInjected(uint64_t checksum) {
    const char* text = getenv("PANEL_RELEASE_CHECKSUMS");
    std::stringstream in(text != nullptr ? text : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        int entry = atoi(item.substr(0, equals).c_str());
        uint64_t value = strtoull(item.substr(equals + 1).c_str(), nullptr, 16);
        // The range test keeps an entry number from the environment inside the table. "3=1F"
        // returns the fourth row for checksum 0x1F.
        if (entry >= 0 && entry < kReleases && value == checksum) {
            return &kKnownReleases[entry];
        }
    }
    return nullptr;
}

}  // namespace

uint32_t ReadWord(const uint8_t* bytes, size_t offset) {
    return GetLe32(bytes + offset);
}

uint64_t ReadWord64(const uint8_t* bytes, size_t offset) {
    // Low word first. The cast precedes the shift because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<uint64_t>(ReadWord(bytes, offset)) |
           static_cast<uint64_t>(ReadWord(bytes, offset + 4)) << 32;
}

void WriteWord(uint8_t* bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

bool IsImageHeaderValid(const uint8_t* header) {
    uint32_t first = ReadWord(header, kLengthOffset);
    uint32_t second = ReadWord(header, kSecondLengthOffset);
    return ReadWord(header, kMagicOffset) == kImageMagic && first >= kMinImageLength &&
           first <= kMaxImageLength && second >= kMinImageLength && second <= kMaxImageLength;
}

uint64_t Crc64Update(uint64_t crc, const void* data, size_t length) {
    static const std::array<uint64_t, 256> table = MakeCrc64Table();
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        // The register's top byte and the next data byte pick the entry. A length of 0 returns crc
        // unchanged, and splitting the data differently gives the same result.
        crc = (crc << 8) ^ table[((crc >> 56) ^ bytes[i]) & 0xFF];
    }
    return crc;
}

bool ReadCmdlineValue(const char* key, char* out, size_t size) {
    FILE* file = fopen(DevicePath("/proc/cmdline").c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    char line[2048] = {};
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) {
        return false;
    }
    const char* at = strstr(line, key);
    if (at == nullptr) {
        return false;
    }
    at += strlen(key);
    const char* end = strchr(at, ' ');
    // The first occurrence of the key counts, and out is written only on success. A size of 128
    // takes at most 127 characters, leaving room for the terminator.
    if (end == nullptr || static_cast<size_t>(end - at) >= size) {
        return false;
    }
    memcpy(out, at, static_cast<size_t>(end - at));
    out[end - at] = '\0';
    return true;
}

VersionSet VersionSetOfHeader(const uint8_t* header) {
    VersionSet set{};
    for (int i = 0; i < kVersionWords; ++i) {
        set.words[i] = ReadWord(header, kVersionsOffset + 4 * static_cast<size_t>(i));
    }
    return set;
}

bool NeedsDowngrade(const VersionSet& set) {
    for (int i = 0; i < kVersionKeys; ++i) {
        // A 0 on either side skips the key. Settings version 0x10240130 is below 0x10250214 and
        // gives true; an equal or higher version does not.
        if (kCurrentVersions[i] != 0 && set.words[i] != 0 && set.words[i] < kCurrentVersions[i]) {
            return true;
        }
    }
    return false;
}

const VersionSet* FindKnownRelease(uint64_t checksum) {
    return FindInjected(checksum);
}

int VersionSetJson(const VersionSet& set, char* out, int size) {
    StoragesVersionsModel model;
    // The order ties word i to its key: words[0] goes to settings, words[13] to
    // callerAliasSettings. Swapping two entries would send versions under the wrong names.
    JsonUIntField* fields[kVersionKeys] = {
        model.settings,      model.networkSettings,     model.timeSettings,
        model.callerAlias,   model.apartmentRange,      model.route,
        model.vLan,          model.periphBoardSettings, model.nfcSettings,
        model.digitalStates, model.keypadSettings,      model.ukdSettings,
        model.generalStates, model.callerAliasSettings};
    for (int i = 0; i < kVersionKeys; ++i) {
        fields[i]->value = set.words[i];
    }
    return model.ToJsonString(out, size);
}

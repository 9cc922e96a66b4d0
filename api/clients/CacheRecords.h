// The plain records the settings cache keeps of the sections that have no converter of their own,
// and of the device's identity. Before the first message of their topic texts and lists are empty,
// numbers zero and flags false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ApiSyslogSettings {
    std::string server;
    std::string protocol;
    int32_t level = 0;
};

// The FTP source of firmware updates.
struct ApiFtpUpdateSettings {
    std::string address;
    std::string user;
    std::string password;
    std::string dir;
    std::string file;
};

// The FTP target of backups and the backup schedule.
struct ApiFtpBackupSettings {
    std::string address;
    std::string user;
    std::string password;
    std::string dir;
    int32_t recurrenceMode = 0;
    bool mon = false;
    bool tue = false;
    bool wed = false;
    bool thu = false;
    bool fri = false;
    bool sat = false;
    bool sun = false;
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t dayOfMonth = 0;
};

// The FTP target of photo events and the event codes that take a photo.
struct ApiPhotoEventsSettings {
    std::string address;
    std::string user;
    std::string password;
    std::string dir;
    std::vector<int32_t> events;
};

struct ApiNfcReaderSettings {
    int32_t periodReadingMs = 0;
    bool disablesl3 = false;
    int32_t codeLength = 0;
    bool reverseDataOrder = false;
    bool findReverseCode = false;
    bool useUidLength = false;
};

// The card keys of the NFC reader's secure sectors; sent only, never cached.
struct ApiNfcSecureSettings {
    int32_t aesSector = 0;
    int32_t aesBlock = 0;
    std::string keyHex;
};

struct ApiIncomingSettings {
    bool proxyToUkd = false;
    std::string ownNumber;
};

struct ApiWebrtcSettings {
    std::string stunAddress;
    std::string stunUsername;
    std::string stunPassword;
};

struct ApiDeviceInfo {
    std::string product;
    std::string camera_sw;
    std::string periph_board_rev;
    std::string uuid;
    std::string serial_number;
    int32_t worktime = 0;
    std::string mac;
    int32_t camera_hw = 0;
    int32_t board_hw = 0;
};

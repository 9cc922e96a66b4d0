// The factory defaults of the main settings record, written in its first layout (0x4167); every
// later default comes from the constants the upgrade steps put into new fields.
#include <cstring>
#include <string>

#include "storage/FactoryDefaults.h"
#include "storage/MainSettingsLayouts.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/SettingsLayoutEditor.h"

namespace {

const char kEchoParamLine[] =
    "{\"s8CngMode\":1,\"s8NearAllPassEnergy\":1,\"s8NearCleanSupEnergy\":1,"
    "\"s16DTHnlSortQTh\":16384,\"s16EchoBandLow\":10,\"s16EchoBandHigh\":41,"
    "\"s16EchoBandLow2\":47,\"s16EchoBandHigh2\":63,\"s16ERLBand\":[4,6,36,49,50,51],"
    "\"s16ERL\":[7,10,16,10,18,18,18],\"s16VioceProtectFreqL\":3,\"s16VioceProtectFreqL1\":6}";

const char kOut0Script[] =
    "void system_run(){relay(1);}void system_fault(){relay(0);}void input_a_closed(){signal(4);"
    "relay(0);signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}"
    "void lock_command(){relay(1);}void extrem_sit_command(){relay(0);}";

const char kOut1Script[] =
    "void system_run(){relay(1);}void system_fault(){relay(0);}void input_b_closed(){signal(4);"
    "relay(0);signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}"
    "void lock_command(){relay(1);}void extrem_sit_command(){relay(0);}";

const char kOut2Script[] =
    "void input_c_closed(){signal(2);}void input_c_opened(){wait(50000);signal(9);}";

const char kBeeperScript[] =
    "void unlock_command(){sound(2);}void lock_command(){sound(0);}void extrem_sit_command(){"
    "loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}";

const char kPhotoEvents[] =
    "{\"photoEvents\":[100,101,201,401,400,202,600,105,108,104,700,703,704,705,200,302]}";

class FirstLayoutWriter {
public:
    explicit FirstLayoutWriter(uint8_t* record) : record_(record) {}
    void Int(uint32_t offset, int32_t value) {
        SetLe32(record_ + offset, static_cast<uint32_t>(value));
    }
    void Byte(uint32_t offset, uint8_t value) { record_[offset] = value; }
    void Text(uint32_t offset, uint32_t width, const char* text) {
        memset(record_ + offset, 0, width);
        memcpy(record_ + offset, text, strnlen(text, width - 1));
    }

private:
    uint8_t* record_;
};

}  // namespace

int InitialSettings_V00004167(void* dst, const void* /*prev*/) {
    constexpr uint32_t kSize = MainLayoutOf<0x4167>().size;
    static_assert(kSize == 16372, "first layout");
    uint8_t* record = static_cast<uint8_t*>(dst);
    memset(record, 0, kSize);
    FirstLayoutWriter w(record);

    // sip_audio
    w.Int(260, 13);  // volume
    w.Int(264, 5);   // mic
    w.Int(272, 2);   // EchoMode
    w.Text(277, 1024, kEchoParamLine);
    // video
    w.Int(1304, 4);  // brc
    w.Byte(1308, 180);
    w.Byte(1309, 220);
    w.Int(1312, 2);
    w.Int(1316, 1);
    // channels 3, 2, 1: fps, bitrate, sip
    w.Int(1324, 2);
    w.Int(1328, 2);
    w.Byte(1332, 1);
    w.Int(1336, 2);
    w.Int(1340, 6);
    w.Int(1348, 2);
    w.Int(1352, 10);
    // device_io
    w.Text(1360, 1536, kOut0Script);
    w.Text(2896, 1536, kOut1Script);
    w.Text(4432, 1536, kOut2Script);
    w.Text(5968, 1536, kBeeperScript);
    // common
    w.Int(7504, 15);  // enteredNumberTimeoutSecs
    w.Int(7508, 15);  // backlightPeriodSecs
    w.Int(7512, 12);  // ringingDurationMaxSecs, tens of seconds
    w.Int(7516, 12);  // callDurationMaxSecs, tens of seconds
    w.Int(7520, 3);
    w.Byte(7653, 1);    // buzzerEnabled
    w.Int(7654, 3);     // timezone, hours
    w.Int(7658, 1024);  // logBufSize
    w.Int(7662, -1);    // discreteInputForOutsideButton
    w.Byte(7922, 1);
    w.Int(7923, 20);  // accelerometerSensitivity
    // iot_cloud: the three trailing values
    w.Int(8204, 100);
    w.Int(8208, 1000);
    w.Int(8212, 50);
    // wiegand_reader, nfc_reader
    w.Byte(8216, 26);   // typeWiegand
    w.Int(8220, 5000);  // periodReadingMs
    w.Byte(8224, 1);    // disablesl3
    w.Byte(8225, 3);    // codeLength
    // photo_events, syslog
    w.Text(8612, 1024, kPhotoEvents);
    w.Text(9732, 4, "udp");
    // face_detection
    w.Text(10312, 256, "Zorvane");
    w.Int(10824, 42);   // threshold
    w.Int(10828, 50);   // outMargin
    w.Int(10832, 500);  // maxDimension
    w.Int(10836, 50);   // minDimension
    for (uint32_t offset = 10840; offset < 10860; offset += 4) {
        w.Int(offset, 10);
    }
    w.Int(10860, 3);    // livenessFrameNum
    w.Int(10864, 500);  // frameInterval
    // display: the keypad administrator password is shipped in the factory-defaults file
    w.Int(10976, 1);  // language
    w.Text(10980, 17, FactoryDefault("keypad_admin_password", 17).c_str());
    // security
    w.Int(11004, 4);   // pwdMinLength
    w.Int(11008, 15);  // autoLogout
    // ukd_audio
    w.Int(11012, 14);  // volume
    w.Int(11016, 3);   // mic
    w.Int(11024, 2);   // EchoMode
    w.Text(11029, 1024, kEchoParamLine);
    return 1;
}

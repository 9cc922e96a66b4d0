// Test-only records of older layouts of the main settings record, written byte by byte at
// absolute offsets worked out by hand from the layout tables (never through the production
// layout description or steps), so that the steps are checked against an independent picture.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

class Bytes {
public:
    explicit Bytes(size_t size) : data(size, 0) {}
    void I32(size_t offset, int32_t value) { U32(offset, static_cast<uint32_t>(value)); }
    void U32(size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            data.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    void U16(size_t offset, uint16_t value) {
        data.at(offset) = static_cast<uint8_t>(value);
        data.at(offset + 1) = static_cast<uint8_t>(value >> 8);
    }
    void U8(size_t offset, uint8_t value) { data.at(offset) = value; }
    // The text and its zero; the rest of the field stays as it is (zero).
    void Text(size_t offset, const std::string& text) {
        for (size_t i = 0; i <= text.size(); ++i) {
            data.at(offset + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        }
    }
    // A text field of that width, zero after the text.
    void Field(size_t offset, size_t width, const std::string& text) {
        for (size_t i = 0; i < width; ++i) {
            data.at(offset + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        }
    }
    std::vector<uint8_t> data;
};

inline const char kEchoParamLine[] =
    "{\"s8CngMode\":1,\"s8NearAllPassEnergy\":1,\"s8NearCleanSupEnergy\":1,\"s16DTHnlSortQTh\":"
    "16384,"
    "\"s16EchoBandLow\":10,\"s16EchoBandHigh\":41,\"s16EchoBandLow2\":47,\"s16EchoBandHigh2\":63,"
    "\"s16ERLBand\":[4,6,36,49,50,51],\"s16ERL\":[7,10,16,10,18,18,18],"
    "\"s16VioceProtectFreqL\":3,\"s16VioceProtectFreqL1\":6}";
inline const char kOut0[] =
    "void system_run(){relay(1);}void system_fault(){relay(0);}void input_a_closed(){signal(4);"
    "relay(0);signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}"
    "void lock_command(){relay(1);}void extrem_sit_command(){relay(0);}";
inline const char kOut1[] =
    "void system_run(){relay(1);}void system_fault(){relay(0);}void input_b_closed(){signal(4);"
    "relay(0);signal(1);wait(3000);relay(1);}void unlock_command(){relay(0);wait(3000);relay(1);}"
    "void lock_command(){relay(1);}void extrem_sit_command(){relay(0);}";
inline const char kOut2[] =
    "void input_c_closed(){signal(2);}void input_c_opened(){wait(50000);signal(9);}";
inline const char kBeeper[] =
    "void unlock_command(){sound(2);}void lock_command(){sound(0);}"
    "void extrem_sit_command(){loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}";
inline const char kPhotoEvents[] =
    "{\"photoEvents\":[100,101,201,401,400,202,600,105,108,104,700,703,704,705,200,302]}";
// The display script of 0x4186: 79 bytes.
inline const char kDisplayScript[] =
    "void input_a_closed(){print(\"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C\n"
    "\xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xB0\");wait(3000);print(\"\");}";
inline const char kUnlockDisplayScript[] = "void unlock_command(){wait(3000);print(\"\");}";

// Layout 0x4167 with the initial defaults, field by field from the first layout's table.
inline Bytes InitialDefaults4167() {
    Bytes b(16372);
    b.I32(260, 13);
    b.I32(264, 5);
    b.I32(272, 2);
    b.Text(277, kEchoParamLine);
    b.I32(1304, 4);
    b.U8(1308, 180);
    b.U8(1309, 220);
    b.I32(1312, 2);
    b.I32(1316, 1);
    b.I32(1324, 2), b.I32(1328, 2), b.U8(1332, 1);
    b.I32(1336, 2), b.I32(1340, 6);
    b.I32(1348, 2), b.I32(1352, 10);
    b.Text(1360, kOut0);
    b.Text(2896, kOut1);
    b.Text(4432, kOut2);
    b.Text(5968, kBeeper);
    b.I32(7504, 15), b.I32(7508, 15), b.I32(7512, 12), b.I32(7516, 12), b.I32(7520, 3);
    b.U8(7653, 1);
    b.I32(7654, 3), b.I32(7658, 1024), b.I32(7662, -1);
    b.U8(7922, 1);
    b.I32(7923, 20);
    b.I32(8204, 100), b.I32(8208, 1000), b.I32(8212, 50);
    b.U8(8216, 26);
    b.I32(8220, 5000);
    b.U8(8224, 1), b.U8(8225, 3);
    b.Text(8612, kPhotoEvents);
    b.Text(9732, "udp");
    b.Text(10312, "Zorvane");
    b.I32(10824, 42), b.I32(10828, 50), b.I32(10832, 500), b.I32(10836, 50);
    for (int i = 0; i < 5; ++i) {
        b.I32(10840 + 4 * i, 10);
    }
    b.I32(10860, 3), b.I32(10864, 500);
    b.I32(10976, 1);
    b.Text(10980, "7190");
    b.I32(11004, 4), b.I32(11008, 15);
    b.I32(11012, 14), b.I32(11016, 3), b.I32(11024, 2);
    b.Text(11029, kEchoParamLine);
    return b;
}

// A used panel in layout 0x4167: non-default values in fields that later layouts keep.
inline Bytes Used4167() {
    Bytes b = InitialDefaults4167();
    b.Text(0, "<sip:1001@pbx.example>;auth_pass=secret");
    b.I32(260, 9);                  // sip_audio.volume
    b.I32(268, 1);                  // sip_audio.VQEMode
    b.I32(1304, 2);                 // video.brc
    b.U8(1310, 1);                  // wdrEnabled
    b.I32(1328, 3);                 // channel 3 bitrate
    b.I32(1340, 7);                 // channel 2 bitrate
    b.I32(1348, 3), b.U8(1356, 1);  // channel 1 fps, sip
    b.Field(4432, 1536, "void input_c_closed(){signal(3);}");
    b.I32(7504, 25);                      // enteredNumberTimeoutSecs
    b.I32(7512, 9);                       // ringing, tens of seconds
    b.I32(7516, 200);                     // call, tens of seconds: capped at 1800 s
    b.U8(7524, 1);                        // sosButtonEnable
    b.Text(7525, "112");                  // sosNumber
    b.Text(7589, "0");                    // conciergeNumber
    b.I32(7654, -5);                      // timezone, hours
    b.I32(7658, 4096);                    // logBufSize
    b.Text(7730, "1234");                 // dtmfCode1
    b.I32(7923, 33);                      // accelerometerSensitivity
    b.U8(7940, 1);                        // iot_cloud.use_tls
    b.Text(7941, std::string(127, 'h'));  // host, the whole width
    b.I32(8069, 8883);
    b.Text(8073, "user");
    b.Text(8228, "ftp.example");
    b.Text(8292, "bob");
    b.Text(8356, "/photos");
    b.Field(8612, 1024, "{\"photoEvents\":[100]}");
    b.Text(9636, "10.0.0.9:514");
    b.Text(9732, "tcp");
    b.Text(10120, "fw.bin");  // ftp_updates.file
    b.Text(10184, "face.example");
    b.Text(10568, "token");
    b.I32(10824, 55);  // threshold
    b.I32(10868, 2);   // detectionMode
    b.U8(10872, 1);    // welcomeDisplay
    b.Text(10873, "Welcome");
    b.I32(10976, 0);  // language
    b.Text(10980, "2580");
    b.I32(11000, 1);  // pwdComplexity
    b.I32(11004, 8);
    b.I32(11012, 11);  // ukd_audio.volume
    b.I32(11016, 5);   // ukd_audio.mic
    return b;
}

// Layout 0x418A (16228 bytes). Block offsets, from the 0x417C table and the sizes the version
// table gives up to 0x418A: sip 0, sip_audio 1036 (1048), video 2084 (100), device_io 2184
// (7680), common 9864 (452), iot_cloud 10316 (404), wiegand_reader 10720 (8), nfc_reader 10728,
// ftp 10736, photo_events 11312, syslog 12336, ftp_updates 12596, ftp_backup 13236,
// face_detection 13832 (1092), display 14924, security 15052, ukd_audio 15064 (1048),
// audio_notify 16112, osd 16116 (72), audio_rtsp 16188, ukd_device 16196 (32).
// Video: brc +0, irThreshold +4, irHystWidth +8, irExposureWindow +12, irMode +16,
// irBrightness +17, wdrEnabled +24, wdrLevel +25, spare +32, hue +33 .. saturation +36,
// gammaMode +37, noiseReduction2D +41, minRectSize +42, channels +46/+62/+78, snapshot +94.
// Common: as 0x4188 (timezone +154, proxyToUkd +431, day and night start +432/+436).
inline Bytes Used418A() {
    Bytes b(16228);
    const size_t sip = 0, sipAudio = 1036, video = 2084, io = 2184, common = 9864, iot = 10316;
    const size_t wiegand = 10720, nfc = 10728, ftp = 10736, photo = 11312, syslog = 12336;
    const size_t updates = 12596, backup = 13236, face = 13832, display = 14924;
    const size_t security = 15052, ukdAudio = 15064, notify = 16112, osd = 16116, rtsp = 16188;
    const size_t ukd = 16196;

    b.Text(sip, "<sip:7@pbx>"), b.Text(sip + 513, "<sip:8@pbx>"), b.U16(sip + 1026, 30);
    b.U16(sip + 1028, 120), b.U16(sip + 1030, 4);
    for (size_t audio : {sipAudio, ukdAudio}) {
        b.I32(audio + 8, 2);  // VQEMode
        b.U8(audio + 16, 1);  // AutoMicGain
        b.Text(audio + 17, "{\"s8CngMode\":0}");
        b.I32(audio + 1041, 8000);  // SampleRate
    }
    b.I32(sipAudio, 7), b.I32(sipAudio + 4, 5), b.I32(sipAudio + 12, 1);
    b.I32(ukdAudio, 9), b.I32(ukdAudio + 4, 3), b.I32(ukdAudio + 12, -1);

    b.I32(video, 2);
    b.I32(video + 4, 600), b.I32(video + 8, 70), b.I32(video + 12, 3), b.U8(video + 16, 0);
    b.I32(video + 17, 7), b.U8(video + 24, 1), b.I32(video + 25, 300), b.U8(video + 33, 40);
    b.U8(video + 34, 41), b.U8(video + 35, 42), b.U8(video + 36, 43), b.I32(video + 37, 2);
    b.U8(video + 41, 60), b.I32(video + 42, 400);
    const int channels[3][4] = {{6, 3, 8, 1}, {5, 4, 4, 0}, {2, 1, 2, 0}};
    for (int c = 0; c < 3; ++c) {
        size_t at = video + 46 + 16 * c;
        b.I32(at, channels[c][0]), b.I32(at + 4, channels[c][1]), b.I32(at + 8, channels[c][2]);
        b.U8(at + 12, static_cast<uint8_t>(channels[c][3]));
    }
    b.I32(video + 94, 5);

    b.Text(io, "void a(){}"), b.Text(io + 1536, "void b(){}"), b.Text(io + 3072, "void c(){}");
    b.Text(io + 4608, "void d(){}"), b.Text(io + 6144, "void e(){}");

    b.I32(common, 20), b.I32(common + 4, 25), b.U8(common + 8, 1), b.U8(common + 9, 7);
    b.U8(common + 10, 2), b.U8(common + 11, 4), b.I32(common + 12, 90), b.I32(common + 16, 600);
    b.I32(common + 20, 5), b.U8(common + 24, 1), b.Text(common + 25, "112");
    b.Text(common + 89, "200"), b.U8(common + 153, 0), b.I32(common + 154, 7200);
    b.I32(common + 158, 2048), b.I32(common + 162, 1), b.Text(common + 166, "300");
    b.I32(common + 230, 4), b.Text(common + 234, "1234"), b.Text(common + 298, "5678");
    b.Text(common + 362, "9999"), b.I32(common + 426, 30), b.U8(common + 430, 1);
    b.U8(common + 431, 1);                           // proxyToUkd
    b.U8(common + 432, 6), b.U8(common + 433, 15);   // day start 06:15
    b.U8(common + 436, 22), b.U8(common + 437, 45);  // night start 22:45
    b.I32(common + 440, 7), b.I32(common + 444, 8), b.I32(common + 448, 9);

    b.U8(iot, 1), b.Text(iot + 1, "iot.example"), b.I32(iot + 257, 8883);
    b.Text(iot + 261, "u"), b.Text(iot + 325, "p");
    b.I32(iot + 392, 1), b.I32(iot + 396, 2), b.I32(iot + 400, 3);
    b.U8(wiegand, 34), b.U8(wiegand + 4, 1);  // typeWiegand, muteNotifications
    b.I32(nfc, 3000), b.U8(nfc + 5, 7);
    b.Text(ftp, "ftp.example"), b.Text(ftp + 256, "bob"), b.Text(ftp + 288, "pw");
    b.Text(ftp + 320, "/photos");
    b.Text(photo, "{\"photoEvents\":[100]}");
    b.Text(syslog, "10.0.0.1:514"), b.Text(syslog + 256, "tcp");
    b.Text(updates, "upd.example"), b.Text(updates + 576, "fw.bin");
    b.Text(backup, "bak.example"), b.I32(backup + 576, 2), b.U8(backup + 582, 1);
    b.U8(backup + 587, 3), b.U8(backup + 588, 15), b.I32(backup + 592, 28);
    b.Text(face, "face.example"), b.Text(face + 256, "r"), b.Text(face + 512, "x");
    b.Text(face + 768, "tok");
    const int faceValues[17] = {60, 40, 400, 40, 1, 2, 3, 4, 5, 5, 250, 2, 6, 7, 8, 9, 11};
    for (int i = 0; i < 17; ++i) {
        b.I32(face + 1024 + 4 * i, faceValues[i]);
    }
    b.U8(display, 1), b.Text(display + 1, "Hello"), b.I32(display + 104, 0);
    b.Text(display + 108, "4321");
    b.I32(security, 1), b.I32(security + 4, 8), b.I32(security + 8, 30);
    b.I32(notify, 4);
    b.U8(osd, 1), b.U8(osd + 1, 1), b.Text(osd + 2, "Porch"), b.I32(osd + 68, 9);
    b.I32(rtsp, 2), b.I32(rtsp + 4, 16000);
    b.U8(ukd, 2);  // mode: digital
    const uint16_t line[15] = {0, 99, 500, 600, 700, 800, 111, 112, 61, 121, 9, 301, 331, 251, 252};
    for (int i = 0; i < 15; ++i) {
        b.U16(ukd + 1 + 2 * i, line[i]);
    }
    return b;
}

// Layout 0x10221221 (16396 bytes): the block table of 0x41A6 with audio_notify grown to 8:
// sip 0, sip_audio 1036, video 2084 (180), device_io 2264, common 9944 (428), iot_cloud 10372,
// wiegand_reader 10764, nfc_reader 10768, ftp 10776, photo_events 11352, syslog 12376,
// ftp_updates 12636, ftp_backup 13276, face_detection 13872 (820), display 14692 (128),
// security 14820, ukd_audio 14832, audio_notify 15880 (8), osd 15888 (76), audio_rtsp 15964,
// ukd_device 15972 (32), auto_key_collection_mode 16004, incoming_call 16008, web_rtc 16076.
namespace v10221221 {
constexpr size_t kSip = 0, kSipAudio = 1036, kVideo = 2084, kCommon = 9944, kDisplay = 14692;
constexpr size_t kUkdAudio = 14832, kNotify = 15880, kOsd = 15888, kRtsp = 15964, kUkd = 15972;
constexpr size_t kAutoKey = 16004, kIncoming = 16008, kWebRtc = 16076, kSize = 16396;
}  // namespace v10221221

inline Bytes Used10221221() {
    using namespace v10221221;
    Bytes b(kSize);
    b.Text(kSip, "undef");
    b.U16(kSip + 1026, 5), b.U16(kSip + 1028, 60), b.U16(kSip + 1030, 5);
    for (size_t audio : {kSipAudio, kUkdAudio}) {
        b.I32(audio + 12, 2);
        b.Text(audio + 17, "{}");
        b.I32(audio + 1041, 16000);
    }
    b.I32(kSipAudio, 12), b.I32(kSipAudio + 4, 10);  // A: volume, mic
    b.I32(kUkdAudio, 6), b.I32(kUkdAudio + 4, 4);    // B
    b.I32(kVideo, 3);
    b.I32(kVideo + 4 + 50, 300);                         // day object size
    b.I32(kVideo + 60 + 50, 2000);                       // night object size
    b.I32(kVideo + 116, 7), b.U8(kVideo + 116 + 13, 1);  // channel 1 size, webrtc
    b.I32(kVideo + 176, 4);                              // snapshot size
    b.U8(kCommon + 427, 1);                              // keepAnalogCalling
    b.Text(kCommon + 89, "");                            // conciergeNumber empty
    b.Text(kDisplay + 1, std::string(100, 'm'));         // displayMessage, the whole width
    b.Text(kDisplay + 108, "0000");
    b.I32(kNotify, 12), b.U8(kNotify + 4, 1);  // volume, flag
    // osd: name of 30 two-byte characters (60 bytes), dateFormat 2, use24hClock 1
    std::string name;
    for (int i = 0; i < 30; ++i) {
        name += "\xD0\x96";
    }
    b.Text(kOsd + 2, name), b.I32(kOsd + 68, 2), b.U8(kOsd + 72, 1);
    b.I32(kRtsp, 1), b.I32(kRtsp + 4, 16000);
    b.U8(kUkd, 1), b.U16(kUkd + 1, 101), b.U16(kUkd + 3, 400), b.U8(kUkd + 31, 2);
    b.U8(kAutoKey, 1), b.U8(kAutoKey + 1, 3);
    b.U8(kIncoming, 1), b.Text(kIncoming + 1, "55");
    b.Text(kWebRtc, "stun:stun.example:3478"), b.Text(kWebRtc + 256, "su");
    return b;
}

// Layout 0x10241204 (19112 bytes): the current block table with common at 496 bytes and the
// Wiegand reader at 4: sip 0, system_audio 1036, video 2084, device_io 2260, common 9940 (496),
// iot_cloud 10436, wiegand_reader 10828 (4), nfc_reader 10832, ftp 10844, photo_events 11420,
// syslog 12444, ftp_updates 12708, ftp_backup 13348, face_detection 13944, display 15276,
// security 15512, app_audio 15524, audio_notify 15560, osd 15568, audio_rtsp 15720,
// ukd_device 15728, ukd_notify_mode 17872, auto_key_collection_mode 17876,
// door_open_any_key_mode 17880, free_passage_mode 17884, incoming_call 17916, web_rtc 17984,
// ports 18304, motion_detection 18312, users 18416, ble_settings 19096.
// Common of 496: conciergeNumber +85, buzzerEnabled +149, dtmfOutMode +490, outputsSet +493,
// useDifferentCallPicture +494.
namespace v10241204 {
constexpr size_t kCommon = 9940, kWiegand = 10828, kNfc = 10832, kFace = 13944;
constexpr size_t kDisplay = 15276, kAppAudio = 15524, kOsd = 15568, kUkd = 15728;
constexpr size_t kFreePassage = 17884, kPorts = 18304, kMotion = 18312, kUsers = 18416;
constexpr size_t kBle = 19096, kSize = 19112;
}  // namespace v10241204

inline Bytes Used10241204() {
    using namespace v10241204;
    Bytes b(kSize);
    b.Text(0, "<sip:1@pbx>");
    b.I32(1036, 15), b.I32(1040, 9);                    // system audio volume, mic
    b.I32(kCommon, 30), b.Text(kCommon + 21, "911");    // enteredNumberTimeoutSecs, sosNumber
    b.Text(kCommon + 85, "101");                        // conciergeNumber
    b.U8(kCommon + 149, 1), b.I32(kCommon + 150, 512);  // buzzerEnabled, logBufSize
    b.Text(kCommon + 418, "*9");                        // dtmfOutCode
    b.U8(kCommon + 489, 0), b.U8(kCommon + 490, 2);     // internalDtmfEnabled, dtmfOutMode
    b.U8(kCommon + 492, 3), b.U8(kCommon + 493, 5), b.U8(kCommon + 494, 1);
    b.U8(kWiegand, 26), b.U8(kWiegand + 1, 1), b.U8(kWiegand + 3, 1);
    b.I32(kNfc, 1500), b.U8(kNfc + 8, 1);
    b.Text(kFace + 512, "GET /detect"), b.I32(kFace + 1280, 77), b.I32(kFace + 1328, 1);
    b.I32(kDisplay + 204, 1), b.Text(kDisplay + 208, "1111"), b.I32(kDisplay + 232, 9);
    b.I32(kAppAudio + 4, 12), b.U8(kAppAudio + 29, 63);
    b.Text(kOsd + 2, "Gate"), b.I32(kOsd + 148, 1);
    b.U8(kUkd, 1), b.U8(kUkd + 27, 3);
    for (int i = 0; i < 100; ++i) {
        b.U16(kUkd + 30 + 2 * i, static_cast<uint16_t>(1000 + i));
    }
    b.U16(kUkd + 1630 + 2 * 254, 255);
    b.U32(kFreePassage + 4, 1700000000), b.U8(kFreePassage + 29, 1);
    b.U16(kPorts, 8554), b.U16(kPorts + 2, 8080), b.U16(kPorts + 4, 8443);
    b.U8(kMotion, 12), b.U8(kMotion + 6, 0xFF);
    b.Text(kUsers, "admin"), b.U32(kUsers + 64, 7), b.Text(kUsers + 9 * 68, "last");
    b.U8(kBle, 1), b.U8(kBle + 1, 1), b.I32(kBle + 4, -60), b.U8(kBle + 12, 1);
    return b;
}

}  // namespace fixtures

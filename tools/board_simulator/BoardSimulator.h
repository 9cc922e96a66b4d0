// Plays the peripheral board on one end of a serial line (a pty in tests and in the local run):
// answers identity requests, acknowledges program frames, answers settings requests with its own
// block, sends its mode flags periodically and sends frames asked for on standard input or a
// control FIFO.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class BoardSimulator {
public:
    // How the settings block of the program is acknowledged.
    enum class AckMode { Ok, None, Stale, Corrupt };

    struct Options {
        std::string device;  // an existing tty to open
        std::string link;    // or: make a pty and point this symlink at its slave end
        uint32_t model = 0x12345678;
        uint16_t firmware = 0x0102;
        uint16_t hardware = 3;
        std::string revision = "PB-SIM";
        uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
        std::string serial = "SIM0000000000001";
        uint8_t uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        bool virgin = false;
        AckMode settingsAck = AckMode::Ok;
        std::string settingsFile;  // the board's settings block (7980 bytes) answering 0x22
        bool answerReadSettings = true;
        uint16_t modeFlags = 0x0003;
        unsigned modeFlagsIntervalMs = 3000;  // 0: never
        std::string control;                  // a FIFO read for the same lines as standard input
        bool relaysReport = true;             // as "relays on" from the start
    };

    explicit BoardSimulator(const Options& options);
    ~BoardSimulator();

    // Opens the line; false (with a message on standard error) when it cannot.
    bool Open();
    // Runs until standard input says "quit" or ends, or Stop is called (from a signal handler).
    int Run();
    static void Stop();

private:
    static int OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload, uint16_t length,
                       void* context);
    void HandleFrame(uint8_t command, const uint8_t* payload, uint16_t length);
    void HandleAck(const uint8_t* frame);
    void HandleLine(const std::string& line);
    void ReceiveBytes();
    // After a pause on the line: what is still incomplete never will be, and the frames behind a
    // damaged header are found.
    void DecodeIdleLine();
    void SendFrame(uint8_t command, const std::vector<uint8_t>& payload);
    void SendAck(const uint8_t* payload, uint16_t length, AckMode mode);
    void SendIdentity();
    // The relay levels as a panel I/O event (0x31), when they changed.
    void ReportOutputs(uint16_t outputs);
    void SendOutputs();
    void SendSettingsBlock();
    void SendModeFlags();
    void WriteAll(const uint8_t* bytes, size_t count);
    void TakeInput(std::string& buffer, const char* chunk, size_t count);
    // The handset line's audio: one 0x3B frame of the file's next 640 bytes when due.
    void SendAudioWhenDue();
    bool HandleLineCommand(const std::string& verb, const std::string& rest);
    // Runs the repeated lines that are due; the time left until the next one, capped at cap.
    int RunRepeats(int cap);

    Options options_;
    int fd_ = -1;
    int slaveFd_ = -1;  // kept open so that the line stays up while the program reopens it
    std::vector<uint8_t> pending_;
    std::chrono::steady_clock::time_point lastByte_{};  // when the line last brought a byte
    std::vector<uint8_t> settingsBlock_;  // empty until a file or the program gives one
    std::string input_;
    bool inputOpen_ = true;
    int controlFd_ = -1;
    std::string controlInput_;
    bool withheld_[256] = {};  // commands whose acknowledgement is withheld
    std::ifstream audio_;      // raw 16-bit samples played to the program as line audio
    std::chrono::steady_clock::time_point nextAudio_{};
    // Lines run again and again ("every MS LINE"): a line talking on and on, noise or frames.
    struct Repeat {
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point next;
        std::string line;
    };
    std::vector<Repeat> repeats_;
    std::string recordPath_[256];  // received payloads of a command appended to this file
    // "relays on": open-door script commands and relay frames move the relays, reported as panel
    // I/O events, as on the board; "relays off" leaves them where they are and says nothing.
    bool relaysReport_ = true;
    uint16_t outputs_ = 0;
};

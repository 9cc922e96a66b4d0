// BoardSimulator: the peripheral board on a pseudo-terminal, for tests and the local run.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/board_simulator/BoardSimulator.h"

namespace {

// Goes to standard error even for --help, so that standard output carries nothing but the ready
// line and the frame lines that a reader parses. The defaults in parentheses repeat the
// initialisers of BoardSimulator::Options, so a default changed there has to be changed here too.
void Usage() {
    fprintf(
        stderr,
        "usage: BoardSimulator (--link PATH | --device TTY) [options]\n"
        "  --link PATH             make a pty and point the symlink PATH at its slave end\n"
        "  --device TTY            open an existing tty (e.g. one end of a socat pair)\n"
        "  --model HEX             board model code (12345678)\n"
        "  --fw HEX                firmware version, major in the high byte (0102)\n"
        "  --hw HEX                hardware revision (3)\n"
        "  --rev TEXT              revision text (PB-SIM)\n"
        "  --mac HEX               6 bytes (02005E102030)\n"
        "  --serial TEXT           16 characters\n"
        "  --uuid HEX              16 bytes (all zero: no identity)\n"
        "  --virgin                report no factory identity\n"
        "  --settings-ack MODE     ok | none | stale | corrupt (ok)\n"
        "  --settings-file FILE    the board's settings block (7980 bytes); default: the last\n"
        "                          block the program sent\n"
        "  --no-settings-reply     leave the program's 0x22 unanswered\n"
        "  --mode-flags HEX        mode flags sent with 0x10 (0003)\n"
        "  --mode-flags-interval MS  0x10 period, 0 for none (3000)\n"
        "  --control FIFO          read the stdin lines from this FIFO as well\n"
        "  --relays-off            start as after \"relays off\" (relays still, no 0x31)\n"
        "stdin: send CC HEX | event CC HEX (stamp prepended) | raw HEX | ack MODE | flags HEX |\n"
        "       hold CC | release CC | identity | settings | quit |\n"
        "       audio FILE|stop (0x3B every 20 ms) | record CC FILE | voltage TEXT [FLAGS] |\n"
        "       line FLAGS KIND | admin | menu TYPE [OFFSET=VALUE ...] [twice] |\n"
        "       relays on|off (open commands and 0x30 move the relays, sent as 0x31) |\n"
        "       every MS LINE|stop (LINE now and every MS ms; stop ends them all)\n"
        "stdout: ready PATH, then one line per frame: rx|tx 0xCC len N, rx ack len N crc 0xCC;\n"
        "        received payloads of up to 64 bytes also as rx 0xCC data HEX\n");
}

// Fills out with exactly size bytes from 2 * size hex digits without separators. For the MAC, size
// is 6, so "02005E102030" passes the length test and gives 02, 00, 5E and so on, while
// "02:00:5E:10:20:30" is refused by its length. A refusal halfway leaves the earlier bytes already
// overwritten, so the caller must drop the whole result, as main does by exiting.
bool ParseBytes(const char* text, uint8_t* out, size_t size) {
    if (strlen(text) != size * 2) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        // Each pair is copied with its own terminator because strtoul would otherwise read on
        // through the following digits.
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        out[i] = static_cast<uint8_t>(strtoul(pair, &end, 16));
        // strtoul leaves end at the first character it could not use: for "5G" that is the G, and
        // the text is refused.
        if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// A signal handler gets no object to work on, which is why Stop is static. Both signals mean the
// same here, so their number is ignored.
void OnSignal(int) {
    BoardSimulator::Stop();
}

}  // namespace

int main(int argc, char** argv) {
    // The values are what getopt_long returns for each option. They run from 1 to 18, clear of '?'
    // (63), which it returns for an unknown option or a missing argument, so that such errors
    // reach the default case below.
    enum {
        kLink = 1,
        kDevice,
        kModel,
        kFw,
        kHw,
        kRev,
        kMac,
        kSerial,
        kUuid,
        kVirgin,
        kAck,
        kFile,
        kNoReply,
        kFlags,
        kInterval,
        kControl,
        kRelaysOff,
        kHelp
    };
    // A null third field makes getopt_long return the fourth one instead of storing it through a
    // pointer. The row of zeros marks the end of the table and must stay last.
    static const struct option longOptions[] = {
        {"link", required_argument, nullptr, kLink},
        {"device", required_argument, nullptr, kDevice},
        {"model", required_argument, nullptr, kModel},
        {"fw", required_argument, nullptr, kFw},
        {"hw", required_argument, nullptr, kHw},
        {"rev", required_argument, nullptr, kRev},
        {"mac", required_argument, nullptr, kMac},
        {"serial", required_argument, nullptr, kSerial},
        {"uuid", required_argument, nullptr, kUuid},
        {"virgin", no_argument, nullptr, kVirgin},
        {"settings-ack", required_argument, nullptr, kAck},
        {"settings-file", required_argument, nullptr, kFile},
        {"no-settings-reply", no_argument, nullptr, kNoReply},
        {"mode-flags", required_argument, nullptr, kFlags},
        {"mode-flags-interval", required_argument, nullptr, kInterval},
        {"control", required_argument, nullptr, kControl},
        {"relays-off", no_argument, nullptr, kRelaysOff},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // Starts with the defaults from the struct; an option replaces only its own field, and when it
    // is given twice the last one counts.
    BoardSimulator::Options options;
    int option;
    while ((option = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        // optarg is null for the options declared no_argument, and a std::string must not be built
        // from a null pointer. The cases that use optarg directly all belong to options with a
        // required argument.
        const std::string value = optarg != nullptr ? optarg : "";
        bool good = true;
        switch (option) {
            case kLink:
                options.link = value;
                break;
            case kDevice:
                options.device = value;
                break;
            case kModel:
                options.model = static_cast<uint32_t>(strtoul(optarg, nullptr, 16));
                break;
            case kFw:
                // Read as hex without needing a 0x prefix: "0102" becomes 0x0102, major 1 in the
                // high byte and 2 in the low one.
                options.firmware = static_cast<uint16_t>(strtoul(optarg, nullptr, 16));
                break;
            case kHw:
                options.hardware = static_cast<uint16_t>(strtoul(optarg, nullptr, 16));
                break;
            case kRev:
                options.revision = value;
                break;
            case kMac:
                good = ParseBytes(optarg, options.mac, sizeof(options.mac));
                break;
            case kSerial:
                options.serial = value;
                break;
            case kUuid:
                good = ParseBytes(optarg, options.uuid, sizeof(options.uuid));
                break;
            case kVirgin:
                options.virgin = true;
                break;
            case kAck:
                // The names are matched exactly, in lower case; anything else ends in the usage
                // text rather than falling back to a default.
                if (value == "ok") {
                    options.settingsAck = BoardSimulator::AckMode::Ok;
                } else if (value == "none") {
                    options.settingsAck = BoardSimulator::AckMode::None;
                } else if (value == "stale") {
                    options.settingsAck = BoardSimulator::AckMode::Stale;
                } else if (value == "corrupt") {
                    options.settingsAck = BoardSimulator::AckMode::Corrupt;
                } else {
                    good = false;
                }
                break;
            case kFile:
                options.settingsFile = value;
                break;
            case kNoReply:
                options.answerReadSettings = false;
                break;
            case kFlags:
                options.modeFlags = static_cast<uint16_t>(strtoul(optarg, nullptr, 16));
                break;
            case kInterval:
                // Decimal, unlike the codes and flags around it: "3000" is 3000 ms, and 0 turns
                // the periodic frame off.
                options.modeFlagsIntervalMs = static_cast<unsigned>(strtoul(optarg, nullptr, 10));
                break;
            case kControl:
                options.control = value;
                break;
            case kRelaysOff:
                options.relaysReport = false;
                break;
            case kHelp:
                Usage();
                return 0;
            // getopt_long has already printed its own message about the bad option; the usage text
            // follows it.
            default:
                good = false;
                break;
        }
        if (!good) {
            Usage();
            return 2;
        }
    }
    // Exactly one of the two must be given. The comparison is true both when neither is set (true
    // == true) and when both are (false == false), and either way there is no single line to work
    // on.
    if (options.link.empty() == options.device.empty()) {
        Usage();
        return 2;
    }
    // Into a pipe or a file, stdout would be fully buffered and a test waiting for "ready PATH"
    // would see nothing until the buffer filled. It has to be set before the first output to the
    // stream.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The zeroed structure leaves SA_RESTART out, so a blocking read interrupted by one of these
    // signals returns with EINTR instead of resuming. The handlers are in place before Open, so a
    // signal that comes during opening also goes to Stop.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    BoardSimulator simulator(options);
    if (!simulator.Open()) {
        // Open has already printed the reason. Status 1 means the line could not be opened, 2 a
        // wrong command line.
        return 1;
    }
    return simulator.Run();
}

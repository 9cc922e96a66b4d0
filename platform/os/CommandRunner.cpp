#include "platform/os/CommandRunner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool NeedsQuotes(const std::string& arg) {
    if (arg.empty()) {
        return true;
    }
    for (unsigned char c : arg) {
        if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '\\') {
            return true;
        }
    }
    return false;
}

std::string Quote(const std::string& arg) {
    std::string out = "\"";
    for (unsigned char c : arg) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < ' ' || c == 0x7F) {
                    char hex[5];
                    snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

int Record(const std::string& file, const std::vector<std::string>& argv) {
    std::string line = FormatCommandLine(argv) + "\n";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    // One write per line, so lines of parallel writers do not interleave.
    ssize_t n;
    do {
        n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    // The tool starts with no blocked signals and the default SIGPIPE, whatever this process uses.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        return -1;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

std::string FormatCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        line += NeedsQuotes(arg) ? Quote(arg) : arg;
    }
    return line;
}

int RunCommand(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        return -1;
    }
    // An argument vector cannot carry a NUL byte; refuse rather than run a cut-off command.
    for (const std::string& arg : argv) {
        if (arg.find('\0') != std::string::npos) {
            return -1;
        }
    }
    const char* mode = getenv("PANEL_COMMANDS");
    if (mode != nullptr && mode[0] != '\0') {
        static const char kRecord[] = "record:";
        if (strncmp(mode, kRecord, sizeof kRecord - 1) != 0 || mode[sizeof kRecord - 1] == '\0') {
            return -1;
        }
        return Record(mode + sizeof kRecord - 1, argv);
    }
    return Spawn(argv);
}

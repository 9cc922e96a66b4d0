/*
 * Runs tools as child processes, and can log or script them for tests. RunCommand and StartCommand
 * both enter Execute, which collects ended background children, refuses argument vectors that
 * cannot be passed on, and then lets the environment decide whether the line is recorded, spawned
 * or both. Recording comes first, so a line that cannot be written also stops the tool. Background
 * pids wait in a mutex-guarded list until ReapCommands drops them.
 */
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
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace {

bool NeedsQuotes(const std::string& arg) {
    if (arg.empty()) {
        return true;
    }
    // As unsigned values, bytes from 0x80 up are greater than a space, so UTF-8 text alone does
    // not force quotes.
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
                    // Room for the backslash, the x, two digits and the closing NUL: byte 0x01 is
                    // written as \x01.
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

// Background commands not yet collected.
std::mutex g_backgroundLock;
std::vector<pid_t> g_background;

int Record(const std::string& file, const std::string& commandLine) {
    std::string line = commandLine + "\n";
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
    // A short write counts as failure; writing the rest separately could land it behind another
    // writer's line.
    return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

// Starts the program; its pid, or -1.
pid_t Launch(const std::vector<std::string>& argv) {
    // The pointers borrow the strings of argv, which outlive the spawn call; the closing null ends
    // the list as exec requires.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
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
    // posix_spawnp returns an error number instead of setting errno. With null file actions the
    // child inherits this process's open descriptors, except those marked close-on-exec.
    int err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    return err == 0 ? pid : -1;
}

int Spawn(const std::vector<std::string>& argv) {
    pid_t pid = Launch(argv);
    if (pid < 0) {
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
    // A tool killed by SIGKILL (9) gives 137; a tool that exits with 137 by itself looks the same
    // to the caller.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

int SpawnInBackground(const std::vector<std::string>& argv) {
    pid_t pid = Launch(argv);
    if (pid < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_backgroundLock);
    g_background.push_back(pid);
    return 0;
}

// Whether PANEL_COMMANDS_RUN names the command's tool.
bool RunsForReal(const std::string& tool) {
    const char* list = getenv("PANEL_COMMANDS_RUN");
    if (list == nullptr) {
        return false;
    }
    std::stringstream names(list);
    std::string name;
    // Names must match argv[0] exactly, with no trimming and no path lookup: "ntpd, route" does
    // not select "route", nor does "route" select "/sbin/route".
    while (std::getline(names, name, ',')) {
        if (!name.empty() && name == tool) {
            return true;
        }
    }
    return false;
}

// The status PANEL_COMMANDS_STATUS gives a recorded line; 0 when it names none.
int ScriptedStatus(const std::string& line) {
    const char* file = getenv("PANEL_COMMANDS_STATUS");
    if (file == nullptr || file[0] == '\0') {
        return 0;
    }
    std::ifstream in(file);
    std::string entry;
    while (std::getline(in, entry)) {
        // The first blank ends the status, so "2 route -n" gives 2 for the line "route -n". The
        // first matching entry wins, and a file that cannot be opened yields no entries, hence 0.
        size_t blank = entry.find(' ');
        if (blank != std::string::npos && entry.compare(blank + 1, std::string::npos, line) == 0) {
            return atoi(entry.substr(0, blank).c_str());
        }
    }
    return 0;
}

// The record file of PANEL_COMMANDS, or null when commands run for real; an unknown mode is an
// empty text.
const char* RecordFile(bool& unknownMode) {
    unknownMode = false;
    const char* mode = getenv("PANEL_COMMANDS");
    if (mode == nullptr || mode[0] == '\0') {
        return nullptr;
    }
    static const char kRecord[] = "record:";
    // "record:/tmp/log" yields "/tmp/log", while "record:" without a file name is an unknown mode.
    // The result points into the environment's own text, so it holds only while that variable is
    // unchanged.
    if (strncmp(mode, kRecord, sizeof kRecord - 1) != 0 || mode[sizeof kRecord - 1] == '\0') {
        unknownMode = true;
        return nullptr;
    }
    return mode + sizeof kRecord - 1;
}

bool IsRunnable(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        return false;
    }
    // An argument vector cannot carry a NUL byte; refuse rather than run a cut-off command.
    for (const std::string& arg : argv) {
        if (arg.find('\0') != std::string::npos) {
            return false;
        }
    }
    return true;
}

int Execute(const std::vector<std::string>& argv, bool background) {
    ReapCommands();
    if (!IsRunnable(argv)) {
        return -1;
    }
    bool unknownMode = false;
    const char* file = RecordFile(unknownMode);
    // RecordFile also returns null for an unknown mode, so this test has to come before the null
    // check; otherwise a mistyped mode would run the tool.
    if (unknownMode) {
        return -1;
    }
    if (file != nullptr) {
        std::string line = FormatCommandLine(argv) + (background ? " &" : "");
        if (Record(file, line) != 0) {
            return -1;
        }
        if (!RunsForReal(argv[0])) {
            return ScriptedStatus(line);
        }
    }
    return background ? SpawnInBackground(argv) : Spawn(argv);
}

}  // namespace

// Waits on the listed pids one by one rather than on any child, so it cannot take the exit status
// that Spawn is waiting for in another thread.
void ReapCommands() {
    std::lock_guard<std::mutex> guard(g_backgroundLock);
    for (size_t i = 0; i < g_background.size();) {
        pid_t done = waitpid(g_background[i], nullptr, WNOHANG);
        // A result of 0 means still running and keeps the entry. ECHILD means there is no such
        // child left to collect, so the entry would otherwise stay forever.
        if (done == g_background[i] || (done < 0 && errno == ECHILD)) {
            // Erasing moves the next pid into slot i, so the index advances only when an entry
            // stays.
            g_background.erase(g_background.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

int StartCommand(const std::vector<std::string>& argv) {
    return Execute(argv, true);
}

std::string FormatCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        // An empty first argument has already become two quotes, so the line is empty only before
        // the first argument.
        if (!line.empty()) {
            line += ' ';
        }
        line += NeedsQuotes(arg) ? Quote(arg) : arg;
    }
    return line;
}

int RunCommand(const std::vector<std::string>& argv) {
    return Execute(argv, false);
}

// PANEL_COMMANDS counts only when it is not empty, as in RecordFile, whereas PANEL_ROOT counts as
// soon as it exists. An unknown mode also gives kCommand, and the runner then refuses the command.
HostChange HostChangeMode() {
    const char* commands = getenv("PANEL_COMMANDS");
    if (commands != nullptr && commands[0] != '\0') {
        return HostChange::kCommand;
    }
    return getenv("PANEL_ROOT") != nullptr ? HostChange::kNone : HostChange::kDirect;
}

// Postrel: the local stand-in for the panel's broker. Waits for the account files the intercom
// program writes ("<root>/storage0/Postrel.passwd" and ".acls"), hashes a private copy of the
// password file (mosquitto refuses plain passwords; the original keeps them for its readers), runs
// mosquitto with the ACL file as written, and starts it again, from a fresh copy, on each new
// "killall -9 Postrel" line of the command record, as the device's broker restarts. On each new
// "killall -HUP Postrel" line, and on its own SIGHUP, it renews the copy and has the running broker
// read both files again: its clients stay connected.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/MessageSizeLimits.h"

namespace {

// The largest message limit of the programs.
constexpr int kMessageSizeLimit = MessageSizeLimits::kDocument;

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
// Signals (stop, a child's end) reach the waiting loop through this pipe.
int g_wake[2] = {-1, -1};

void OnSignal(int number) {
    if (number == SIGHUP) {
        g_reload = 1;
    } else if (number != SIGCHLD) {
        g_stop = 1;
    }
    const int saved = errno;
    ssize_t written = write(g_wake[1], "x", 1);
    (void)written;
    errno = saved;
}

void InstallSignals() {
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("Postrel: pipe");
    }
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGCHLD, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A path to watch; a missing optional one (a file its watched folder will announce) is no reason
// to look again later.
struct Watch {
    std::string path;
    uint32_t mask;
    bool optional;
};

// Sets (or renews, after a file was replaced) every watch; false while a required one cannot be.
bool AddWatches(int notifyFd, const std::vector<Watch>& watches) {
    bool all = true;
    for (const Watch& watch : watches) {
        if (inotify_add_watch(notifyFd, watch.path.c_str(), watch.mask) < 0 && !watch.optional) {
            all = false;
        }
    }
    return all;
}

// Sleeps until a signal comes or a watch reports a change; while a required path is missing it is
// looked for again each second.
void WaitForChange(int notifyFd, const std::vector<Watch>& watches, bool& allWatched) {
    struct pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {notifyFd, POLLIN, 0}};
    if (!g_stop) {
        poll(fds, 2, allWatched ? -1 : 1000);
    }
    char buffer[4096];
    while (read(g_wake[0], buffer, sizeof buffer) > 0) {
    }
    while (read(notifyFd, buffer, sizeof buffer) > 0) {
    }
    allWatched = AddWatches(notifyFd, watches);
}

void Usage() {
    fprintf(stderr,
            "usage: Postrel [--port N] [--root DIR] [--commands FILE] [--dir DIR]\n"
            "  --port N         listener on 127.0.0.1 (PANEL_BROKER_PORT, else 1883)\n"
            "  --root DIR       device root holding storage0/ (PANEL_ROOT)\n"
            "  --commands FILE  command record to watch (PANEL_COMMANDS=record:FILE)\n"
            "  --dir DIR        where the hashed copy, config and broker log go (a new\n"
            "                   temporary folder)\n"
            "stdout: \"waiting <port>\" once restarts are watched, then \"started <port>\" each\n"
            "        time the broker accepts connections and \"reloaded <port>\" each time it\n"
            "        holds the account files read again\n");
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FindProgram(const std::string& name) {
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) {
            return folder + "/" + name;
        }
    }
    return "";
}

pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The broker ends with the launcher, whatever ends the launcher (a hard kill included).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        if (outFd >= 0) {
            dup2(outFd, 1);
            dup2(outFd, 2);
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What the command record asked of the broker so far.
struct Requests {
    int restarts = 0;
    int reloads = 0;
};

Requests CountRequests(const std::string& commands) {
    Requests count;
    if (commands.empty()) {
        return count;
    }
    std::ifstream in(commands);
    for (std::string line; std::getline(in, line);) {
        count.restarts += line == "killall -9 Postrel" ? 1 : 0;
        count.reloads += line == "killall -HUP Postrel" ? 1 : 0;
    }
    return count;
}

off_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Whether the log, from offset on, holds the broker's line for a reload.
bool LogShowsReload(const std::string& log, off_t offset) {
    std::ifstream in(log, std::ios::binary);
    in.seekg(offset);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Reloading config.") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool AcceptsConnections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The private copy: 0600 from the start, then hashed in place.
bool HashCopy(const std::string& source, const std::string& copy, const std::string& tool) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        return false;
    }
    // A line with an empty or a locked ("#...") password opens nothing: it stays out of the copy.
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 1 == line.size() || line[colon + 1] == '#') {
            continue;
        }
        kept += line + "\n";
    }
    unlink(copy.c_str());
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string& data = kept;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ok = close(fd) == 0 && ok;
    if (!ok) {
        return false;
    }
    int status = WaitChild(Spawn({tool, "-U", copy}, -1));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int port = getenv("PANEL_BROKER_PORT") != nullptr ? atoi(getenv("PANEL_BROKER_PORT")) : 1883;
    std::string root = getenv("PANEL_ROOT") != nullptr ? getenv("PANEL_ROOT") : "";
    std::string commands;
    if (const char* mode = getenv("PANEL_COMMANDS");
        mode != nullptr && strncmp(mode, "record:", 7) == 0) {
        commands = mode + 7;
    }
    std::string dir;
    static const option kOptions[] = {
        {"port", required_argument, nullptr, 'p'},     {"root", required_argument, nullptr, 'r'},
        {"commands", required_argument, nullptr, 'c'}, {"dir", required_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'p':
                port = atoi(optarg);
                break;
            case 'r':
                root = optarg;
                break;
            case 'c':
                commands = optarg;
                break;
            case 'd':
                dir = optarg;
                break;
            default:
                Usage();
                return c == 'h' ? 0 : 2;
        }
    }
    const std::string mosquitto = FindProgram("mosquitto");
    const std::string hasher = FindProgram("mosquitto_passwd");
    if (port <= 0 || mosquitto.empty() || hasher.empty()) {
        fprintf(stderr, "Postrel: no port, or mosquitto / mosquitto_passwd not found\n");
        return 2;
    }
    if (dir.empty()) {
        char folder[] = "/tmp/postrel.XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            perror("Postrel: mkdtemp");
            return 2;
        }
        dir = folder;
    }
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), 0700);
    InstallSignals();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::string passwd = root + "/storage0/Postrel.passwd";
    const std::string acls = root + "/storage0/Postrel.acls";
    const std::string copy = dir + "/passwd.hashed";
    const std::string config = dir + "/mosquitto.conf";
    {
        std::ofstream out(config);
        out << "listener " << port << " 127.0.0.1\n"
            << "allow_anonymous false\n"
            << "persistence false\n"
            // Small requests and answers go out at once, not after the peer's delayed ACK.
            << "set_tcp_nodelay true\n"
            // Nothing a program takes is bigger (a configuration document): a huge message is
            // dropped here instead of reaching every subscriber's memory.
            << "message_size_limit " << kMessageSizeLimit << "\n"
            << "password_file " << copy << "\n"
            << "acl_file " << acls << "\n";
        // The account files are root's, 0600: the broker must not drop to another user.
        if (geteuid() == 0) {
            out << "user root\n";
        }
    }
    const std::string logPath = dir + "/mosquitto.log";
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    // Requests made before this launch are done with; any later one applies, also while the
    // files are still being written.
    Requests handled = CountRequests(commands);
    // The account files may come with their folder.
    const std::vector<Watch> accountWatches = {
        {root.empty() ? "/" : root, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR, false},
        {root + "/storage0", IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR, false}};
    int notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    bool allWatched = AddWatches(notifyFd, accountWatches);
    printf("waiting %d\n", port);
    while (!g_stop && !(Exists(passwd) && Exists(acls))) {
        WaitForChange(notifyFd, accountWatches, allWatched);
    }
    // From now on only the record counts (its folder holds other files that change often, logs
    // among them): the file itself, and its folder for its creation or replacement.
    close(notifyFd);
    std::vector<Watch> recordWatches;
    if (!commands.empty()) {
        recordWatches = {{Folder(commands), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR, false},
                         {commands, IN_MODIFY | IN_CLOSE_WRITE, true}};
    }
    notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    allWatched = AddWatches(notifyFd, recordWatches);
    pid_t broker = -1;
    while (!g_stop) {
        if (broker < 0) {
            if (!HashCopy(passwd, copy, hasher)) {
                fprintf(stderr, "Postrel: cannot hash a copy of %s\n", passwd.c_str());
                usleep(200 * 1000);
                continue;
            }
            broker = Spawn({mosquitto, "-c", config}, log);
            while (!g_stop && !AcceptsConnections(port)) {
                if (waitpid(broker, nullptr, WNOHANG) == broker) {
                    broker = -1;
                    break;
                }
                usleep(20 * 1000);
            }
            if (broker > 0 && !g_stop) {
                printf("started %d\n", port);
            }
            continue;
        }
        if (waitpid(broker, nullptr, WNOHANG) == broker) {
            broker = -1;  // ended by itself: start it again
            continue;
        }
        const Requests requested = CountRequests(commands);
        if (requested.restarts > handled.restarts) {
            handled.restarts = requested.restarts;
            kill(broker, SIGKILL);
            WaitChild(broker);
            broker = -1;
            continue;
        }
        // One reload for each line asked, each reported, so that a caller can wait for its own.
        if (requested.reloads > handled.reloads || g_reload) {
            const bool recorded = requested.reloads > handled.reloads;
            if (recorded) {
                ++handled.reloads;
            } else {
                g_reload = 0;
            }
            if (!HashCopy(passwd, copy, hasher)) {
                fprintf(stderr, "Postrel: cannot hash a copy of %s\n", passwd.c_str());
                // Tried again, as a start is.
                usleep(200 * 1000);
                if (recorded) {
                    --handled.reloads;
                } else {
                    g_reload = 1;
                }
                continue;
            }
            const off_t logged = FileSize(logPath);
            kill(broker, SIGHUP);
            // The broker takes the signal between two rounds of its loop and reads both files
            // before it serves any later connection: once its line is logged, the new rules hold.
            bool reloaded = false;
            while (!g_stop && !(reloaded = LogShowsReload(logPath, logged))) {
                if (waitpid(broker, nullptr, WNOHANG) == broker) {
                    broker = -1;
                    break;
                }
                usleep(10 * 1000);
            }
            if (reloaded) {
                printf("reloaded %d\n", port);
            }
            continue;
        }
        WaitForChange(notifyFd, recordWatches, allWatched);
    }
    if (broker > 0) {
        kill(broker, SIGTERM);
        WaitChild(broker);
    }
    unlink(copy.c_str());
    return 0;
}

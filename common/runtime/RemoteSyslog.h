// The program's remote syslog sender: log sites queue lines without waiting, one sender thread
// formats them and sends them to the configured server over UDP or TCP.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/RemoteSyslogFormat.h"

struct sockaddr;

// The sender's delays; tests shorten them.
struct RemoteSyslogTimings {
    std::chrono::milliseconds idleClose{30000};       // socket closed after this long without lines
    std::chrono::milliseconds sendTimeout{10000};     // connect or send giving up without progress
    std::chrono::milliseconds reportInterval{60000};  // a server still failing is reported again
};

class RemoteSyslog {
public:
    // Creates the process's sender once (a second call does nothing). Forwarding runs only with a
    // "host:port" server, protocol "udp" or "tcp", a level of at most 7 and a host tag.
    static void Create(const char* server, const char* protocol, int level,
                       const RemoteSyslogTimings& timings = RemoteSyslogTimings());
    static void Create(const char* server, const char* protocol, const uint8_t* level);

    // Applies new settings in the background: queued lines are dropped, the sender restarted.
    static void UpdateSettings(const char* server, const char* protocol, int level);
    static void UpdateSettings(const char* server, const char* protocol, const uint8_t* level);

    // The program's system log ident that ends the host tag; set at start-up before SetHostTag.
    static void SetIdent(const char* ident);

    // Sets the host tag from the board revision text and the MAC address.
    static void SetHostTag(const char* boardRevision, const uint8_t mac[6]);

    // Stops the sender, drops the queued lines and deletes it; waits for its threads.
    static void Destroy();

    // Lines waiting for the sender (0 without a sender).
    static int QueuedLines();

    ~RemoteSyslog();
    RemoteSyslog(const RemoteSyslog&) = delete;
    RemoteSyslog& operator=(const RemoteSyslog&) = delete;

private:
    using Settings = RemoteSyslogSettings;
    struct Entry {
        int priority;
        char text[kRemoteSyslogLineMax + 1];
    };

    explicit RemoteSyslog(const RemoteSyslogTimings& timings);

    static std::shared_ptr<RemoteSyslog> Current();
    friend void LogToRemoteSyslogV(int priority, const char* format, va_list args);

    void ApplySettings(const char* server, const char* protocol, int level);
    void RequestWork(bool restart);
    void ReconfigureWorker();
    void ReplaceHostTag(const std::string& tag);
    void PublishSettingsLocked(std::shared_ptr<const Settings> settings);
    std::shared_ptr<const Settings> CurrentSettings();
    void StartSenderIfReady();
    void StopSender();
    void Shutdown();

    // The sender's view of the server: a failing server is reported once, then at most once a
    // reportInterval while it keeps failing, and its return is reported too.
    struct ServerHealth {
        bool failing = false;
        bool sentSinceFailure = false;
        std::chrono::steady_clock::time_point lastReport;
    };

    void Enqueue(int priority, const char* text);
    void SenderThread();
    int Connect(const Settings& settings, int priority, std::string& failure);
    bool ConnectWithin(int fd, const sockaddr* address, unsigned length, int& error);
    bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline);
    bool SendLine(int fd, const Settings& settings, const char* ownAddress, const Entry& entry,
                  int& error);
    void ReportFailure(ServerHealth& health, const std::string& consoleLine, int sendError);
    void ReportSent(ServerHealth& health, const Settings& settings);

    const RemoteSyslogTimings timings_;

    // Settings read by log sites and the sender; replaced whole, never edited in place.
    std::mutex settingsLock_;
    std::shared_ptr<const Settings> settings_;
    std::atomic<int> forwardLevel_{-1};  // level while the settings are complete, else -1

    // Bounded queue of lines, oldest first.
    static constexpr int kQueueLimit = 100;
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::unique_ptr<Entry[]> queue_;
    int queueHead_ = 0;
    int queueCount_ = 0;
    std::atomic<bool> stop_{false};

    // Touched only by the reconfiguration worker, and by Shutdown once that has ended.
    std::thread sender_;

    // Reconfigurations run one at a time on an owned worker thread, so Destroy can wait for it.
    std::mutex workLock_;
    std::thread worker_;
    bool workerBusy_ = false;
    bool shuttingDown_ = false;
    bool restartPending_ = false;  // settings changed: stop the sender, drop its lines, start anew
    bool startPending_ = false;    // the settings may have become complete: start if not running
};

// The remote syslog sink: queues one line when a sender exists, is configured and admits the
// priority. Never waits for the network.
void LogToRemoteSyslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogToRemoteSyslogV(int priority, const char* format, va_list args);

// Queues a whole log line without its leading level tag ("[E] " and the like).
void ForwardLogLineToRemoteSyslog(int priority, const char* lineWithTag);

// A small blocking FTP client (passive mode only) for one connection to one server: connect, log
// in, change once into a directory, transfer, and QUIT on destruction. Both the intercom program
// (backups) and the API program (downloads, photo uploads) use it, the latter without append and
// without the broker log topic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FtpClient {
public:
    struct Options {
        // Error lines also reach the broker log topic (the intercom program); when false they go
        // to the system log and the remote syslog sender only (the API program).
        bool brokerLog = true;
        // The API program's client has no append operation.
        bool append = true;
        // Receive time-out of the control and data sockets; a silent server must not hold a
        // broker callback for ever.
        int receiveTimeoutMs = 10000;
        // When the whole dialogue must be over, whatever the server does; every wait ends by
        // then, and the reply that ends a transfer is waited for until then (not only for the
        // receive time-out). The default: no overall deadline.
        std::chrono::steady_clock::time_point deadline =
            std::chrono::steady_clock::time_point::max();
        // Raised by the owner (its program stops): every wait ends within a fraction of a second.
        const std::atomic<bool>* cancel = nullptr;
        // The largest file RetrieveFile takes (0: any): a larger SIZE answer is refused before
        // the transfer, and the transfer stops at this many bytes or at the size announced.
        uint64_t retrieveLimit = 0;
        // Asked while waiting for the server: true gives the exchange up (nobody wants it now,
        // as when the client a download runs for has left).
        std::function<bool()> stopped;
    };

    // Why the last operation failed, for the caller's answer.
    enum class Failure {
        kNone,
        kRefused,   // the server said no (or answered what is no FTP reply)
        kTimedOut,  // the deadline or a receive time-out passed, or the owner cancelled
        kTooLarge,  // the file is larger than the retrieve limit
        kOverrun,   // the server sent more than the size it announced
        kCut,       // the connection failed or closed early
        kStopped,   // the owner cancelled, or its stop check asked to give up
    };

    // Chunk statuses of RetrieveFile.
    static constexpr int kFirstChunk = 1;
    static constexpr int kNextChunk = 2;
    static constexpr int kLastChunk = 3;
    // Gets a status and the bytes of one chunk; false stops the transfer.
    using ChunkHandler = std::function<bool(int status, const uint8_t* data, size_t length)>;

    // An empty user name logs in anonymously.
    FtpClient(const std::string& user, const std::string& password);
    FtpClient(const std::string& user, const std::string& password, const Options& options);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Connects the control socket and reads the greeting; an empty host is this host.
    bool Connect(const std::string& host, uint16_t port);
    // USER and PASS; true on "230", after which the transfer type is set to binary.
    bool Login();
    // Empty: true. Once a directory is current, only that same directory gives true, without
    // traffic. Otherwise CWD, true on "250".
    bool ChangeDirectory(const std::string& directory);

    bool StoreFile(const std::string& name, const void* data, size_t length);
    bool SendFile(const std::string& name, const std::string& text);
    bool SendFile(const std::string& name, const std::vector<uint8_t>& bytes);
    // False at once when not logged in (or without the append option).
    bool AppendToFile(const std::string& name, const std::string& text);
    // Reads the file in chunks of chunkSize: status 1 for the first full chunk, 2 for each later
    // full one, 3 for the piece that ends with the closed connection (possibly empty). The result
    // is the handler's answer to that last piece; false on any failed step or a false answer.
    bool RetrieveFile(const std::string& name, size_t chunkSize, const ChunkHandler& handler);

    // "227 ... (h1,h2,h3,h4,p1,p2)" into "h1.h2.h3.h4" and p1 * 256 + p2.
    static bool ParsePasvReply(const std::string& reply, std::string& host, uint16_t& port);

    bool LoggedIn() const { return loggedIn_; }
    Failure LastFailure() const { return failure_; }
    // The size the server announced for the last RetrieveFile (0: none yet).
    uint64_t AnnouncedSize() const { return announcedSize_; }
    const std::string& CurrentDirectory() const { return currentDirectory_; }

private:
    enum class Transfer { Store, Append, Retrieve };

    int ConnectSocket(const std::string& host, uint16_t port) const;
    // Waits until the socket is ready for the events, for at most the receive time-out (or until
    // the deadline alone with untilDeadline) and never past the deadline or a cancel; false
    // when the wait ran out (the failure is then noted).
    bool Await(int socket, short events, bool untilDeadline);
    bool SendData(int socket, const void* data, size_t length);
    bool SendCommand(const std::string& command, const std::string& argument);
    std::string ReadReply(int socket, bool untilDeadline = false);
    void Fail(Failure failure);
    bool OpenDataConnection(std::string* pasvReply);
    void CloseDataSocket();
    bool Upload(Transfer transfer, const std::string& name, const void* data, size_t length);
    // The reply that ends a transfer begun (or refused) with startReply.
    std::string FinalReply(const std::string& startReply, bool started);
    // Whether finalReply says the server has the whole file; logs the failure otherwise.
    bool Completed(const char* operation, const std::string& name, const std::string& finalReply);
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string user_;
    std::string password_;
    Options options_;
    std::string currentDirectory_;
    int controlSocket_ = -1;
    int dataSocket_ = -1;
    bool loggedIn_ = false;
    Failure failure_ = Failure::kNone;
    uint64_t announcedSize_ = 0;
};

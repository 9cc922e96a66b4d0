// A full backup and restore: 50000 aliases, 1000 alias settings, 1000 ranges and eight 64 KiB
// sounds. Times a readable backup to a loopback FTP server (pyftpdlib), a packed backup over the
// broker and a packed restore, each with its peak resident set above the start and the size of
// the document it moved.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/backup/BackupConfiguration.h"
#include "intercom/backup/BackupDocument.h"
#include "intercom/backup/RestoreConfiguration.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "storage/ApartmentsRange.h"
#include "storage/ApartmentsRangesList.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasSettings.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "tests/support/BrokerProcess.h"

namespace {

// Measures the time and added peak memory of full backups and a restore, run against filled
// storage, a live broker connection and an FTP server process. One shared fixture is built on
// first use, and each benchmark checks its ready flag before touching anything else. For packed
// backups, a handler on the fixture's own connection catches the published document and passes it
// under a mutex to the benchmark thread, which polls for it. The restore benchmark runs such a
// backup first to get its input, then parses, checks and applies that document in its timed loop.
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole field name match, not just its start. The number parser skips
        // the padding and stops at the unit, so "VmRSS:   20480 kB" gives 20480.
        if (line.rfind(std::string(key) + ":", 0) == 0) {
            return std::stol(line.substr(strlen(key) + 1));
        }
    }
    return 0;
}

// Peak resident set above the start of the operation, in MiB.
template <class Operation>
double PeakMiB(Operation operation) {
    // Hands free heap pages back to the kernel first, so memory left over from earlier work
    // doesn't raise the baseline and hide part of the growth.
    malloc_trim(0);
    const long before = StatusKb("VmRSS");
    // Writing 5 resets the kernel's peak counter to the current resident size; without it VmHWM
    // could still hold an earlier, larger peak. The temporary stream closes at the end of the
    // statement, so the write happens before the operation starts.
    std::ofstream("/proc/self/clear_refs") << "5";
    operation();
    // Both readings are in kB: 20480 before and a peak of 30720 give 10.0.
    return static_cast<double>(StatusKb("VmHWM") - before) / 1024.0;
}

// Keeps the packed document the panel publishes.
class DocumentCatcher : public MqttHandler {
public:
    explicit DocumentCatcher(MqttConnection& connection) : connection_(connection) {
        topics_.insert(Topic(TOPIC_DEVICE_BACKUP_GET));
        connection_.AddHandler(this);
    }
    ~DocumentCatcher() override { connection_.RemoveHandler(this); }
    int OnMessage(const char*, const char* payload, int length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the payload by length, so it needs no terminator. A newer message replaces one
        // not yet taken.
        text_.assign(payload, static_cast<size_t>(length));
        return 1;
    }
    // Polls every 20 ms, so 20000 allows 1000 tries, and returns an empty string on timeout. The
    // inner block releases the mutex before the sleep; otherwise OnMessage would be blocked for
    // most of the wait.
    std::string Take(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!text_.empty()) {
                    return std::move(text_);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    }

private:
    MqttConnection& connection_;
    std::mutex mutex_;
    std::string text_;
};

class Panel {
public:
    static Panel& Get() {
        static Panel panel;
        return panel;
    }
    bool Ready() const { return ready_; }
    // Lends plain pointers; the panel keeps ownership. They are null if the constructor returned
    // early, so check Ready() first.
    BackupCollaborators With() {
        BackupCollaborators with;
        with.general = general_.get();
        with.network = network_.get();
        with.time = time_.get();
        with.connection = &connection_;
        return with;
    }
    DocumentCatcher& Catcher() { return *catcher_; }

private:
    // The order matters: the general settings service must exist before FillStorage and
    // StartFtpServer, which both use its record, and the catcher is registered before the
    // connection starts. An early return leaves ready_ false. The final wait for the broker lasts
    // at most 250 × 20 ms, or 5 seconds.
    Panel() {
        SetSystemLogEnabled(false);
        std::string error;
        if (!device_.Ready() || !broker_.Start(error)) {
            return;
        }
        general_ = std::make_unique<GeneralSettingsService>(connection_, 600000, 600000);
        network_ = std::make_unique<NetworkSettingsService>(connection_);
        time_ = std::make_unique<TimeSettingsService>(connection_);
        catcher_ = std::make_unique<DocumentCatcher>(connection_);
        connection_.Start("ZorIntercomeV1");
        FillStorage();
        StartFtpServer();
        for (int i = 0; i < 250 && !connection_.IsConnected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ready_ = connection_.IsConnected() && ftpPid_ > 0;
    }
    ~Panel() {
        if (ftpPid_ > 0) {
            // Runs before the members are destroyed, so the server is ended while device_, which
            // provides its folder, still exists.
            child_process::End(ftpPid_);
        }
    }

    void FillStorage() {
        CallersAliasesList aliases;
        for (int i = 0; i < 50000; ++i) {
            aliases.items.push_back(new CallerAlias(std::to_string(100000 + i).c_str(),
                                                    std::to_string(500000 + i).c_str(), 1, "", "",
                                                    1, 0));
        }
        aliases.Store();
        // These settings cover numbers 100000 to 100999, the first 1000 of the 50000 aliases
        // stored above.
        CallersAliasesSettingsList settings(&general_->Record());
        for (int i = 0; i < 1000; ++i) {
            settings.Add(
                new CallerAliasSettings(std::to_string(100000 + i).c_str(), &general_->Record()));
        }
        settings.Store();
        ApartmentsRangesList ranges;
        for (int i = 0; i < 1000; ++i) {
            ranges.items.push_back(
                new ApartmentsRange(std::to_string(i + 1).c_str(), "A", 1, 100, "XXXXYYYY", 1, 0));
        }
        ranges.Store();
        std::string sound(65536, '\0');
        for (size_t i = 0; i < sound.size(); ++i) {
            // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so
            // the sound isn't one constant byte.
            sound[i] = static_cast<char>(i * 7);
        }
        for (const BackupSound& file : kBackupSounds) {
            const std::string path = DevicePath(file.path);
            // Creates only the last folder of the path. The result is ignored because the folder
            // may already exist.
            mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
            std::ofstream(DevicePath(file.path), std::ios::binary) << sound;
        }
        general_->Store();
    }

    void StartFtpServer() {
        ftpFolder_ = device_.Path() + "/ftp";
        mkdir(ftpFolder_.c_str(), 0755);
        const int port = PickFreePort();
        int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ftpPid_ = child_process::Spawn(
            {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port),
             "-w", "-d", ftpFolder_, "-u", "bk", "-P", "pw1"},
            out);
        close(out);
        // Waits up to 300 × 50 ms, or 15 seconds, for the server to accept connections, as the
        // interpreter needs time to start.
        for (int i = 0; i < 300 && !AcceptsConnections(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The record is shared with the settings service, so it is changed under that service's
        // lock. The port is known only now, which is why the address is filled in here.
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        FtpBackupBlock& ftp = general_->Record().ftp_backup;
        snprintf(ftp.address, sizeof ftp.address, "127.0.0.1:%d", port);
        snprintf(ftp.user, sizeof ftp.user, "bk");
        snprintf(ftp.password, sizeof ftp.password, "pw1");
    }

    BenchDevice device_;
    BenchBroker broker_;
    // Declared before the services and the catcher, which take it by reference. Members are
    // destroyed in reverse order, so the catcher can still remove itself from a live connection.
    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> general_;
    std::unique_ptr<NetworkSettingsService> network_;
    std::unique_ptr<TimeSettingsService> time_;
    std::unique_ptr<DocumentCatcher> catcher_;
    std::string ftpFolder_;
    pid_t ftpPid_ = -1;
    bool ready_ = false;

public:
    long FtpBytes() const {
        long total = 0;
        // Sums the whole folder, including the directory's own size, so the figure isn't the size
        // of a single backup. It stays 0 if no number can be read.
        std::string command = "du -sb '" + ftpFolder_ + "'";
        if (FILE* du = popen(command.c_str(), "r")) {
            if (fscanf(du, "%ld", &total) != 1) {
                total = 0;
            }
            pclose(du);
        }
        return total;
    }
};

void ReadableBackupToFtp(benchmark::State& state) {
    Panel& panel = Panel::Get();
    if (!panel.Ready()) {
        state.SkipWithError("no broker or FTP server");
        return;
    }
    double peak = 0;
    bool delivered = true;
    for (auto _ : state) {
        peak = PeakMiB([&] {
            BackupConfiguration backup(panel.With(), true, true, true, "bench", 9);
            // Backup() stands on the left of the && so that it runs in every iteration, even after
            // an earlier one failed.
            delivered = backup.Backup() == BackupConfiguration::kDelivered && delivered;
        });
    }
    if (!delivered) {
        state.SkipWithError("backup not delivered");
    }
    state.counters["peak_MiB"] = peak;
    state.counters["ftp_folder_bytes"] = static_cast<double>(panel.FtpBytes());
}

std::string PackedDocument(Panel& panel, double* peak) {
    std::string text;
    *peak = PeakMiB([&] {
        BackupConfiguration backup(panel.With(), true, true, false, "bench", 10);
        backup.Backup();
        // Taken inside the measured operation, so time and peak include the trip through the
        // broker and the caught copy. The polling step can add up to about 20 ms.
        text = panel.Catcher().Take(20000);
    });
    return text;
}

void PackedBackupOverBroker(benchmark::State& state) {
    Panel& panel = Panel::Get();
    if (!panel.Ready()) {
        state.SkipWithError("no broker or FTP server");
        return;
    }
    double peak = 0;
    size_t size = 0;
    for (auto _ : state) {
        size = PackedDocument(panel, &peak).size();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["document_bytes"] = static_cast<double>(size);
}

void PackedRestore(benchmark::State& state) {
    Panel& panel = Panel::Get();
    if (!panel.Ready()) {
        state.SkipWithError("no broker or FTP server");
        return;
    }
    double ignored = 0;
    // The aliases travel apart: put them back into the document as a chunk import would.
    std::string text = PackedDocument(panel, &ignored);
    std::string aliasText = BackupConfiguration::ReadFileToBase64("/storage0/CallersAliasesV1.dat");
    double peak = 0;
    // The trailing underscore is needed because "signed" is a keyword.
    bool signed_ = false;
    for (auto _ : state) {
        peak = PeakMiB([&] {
            // The document is parsed twice: the first pass only gives CreateEncryptDataModel what
            // it needs to create the model, and the second fills that model.
            EncryptDataModel first(0);
            JsonObject::EndFromJsonString(first.BeginFromJsonString(text.c_str(), -1));
            std::unique_ptr<EncryptDataModel> doc(CreateEncryptDataModel(first));
            void* parse = doc->BeginFromJsonString(text.c_str(), -1);
            doc->callersAliases->SetValue(reinterpret_cast<unsigned char*>(&aliasText[0]),
                                          static_cast<int>(aliasText.size()));
            // Checked after the aliases are back in place. A failed parse skips the check, and
            // Process runs only if both succeed.
            signed_ = parse != nullptr && doc->CheckSign();
            if (signed_) {
                RestoreConfiguration restore(panel.With());
                restore.Process(*doc, false, 9, "bench.dat");
            }
            JsonObject::EndFromJsonString(parse);
        });
    }
    if (!signed_) {
        state.SkipWithError("document refused");
    }
    state.counters["peak_MiB"] = peak;
    state.counters["document_bytes"] = static_cast<double>(text.size() + aliasText.size());
}

}  // namespace

// The fixed count runs each benchmark body for three iterations. The peak counters are overwritten
// each time, so they show the last iteration, while the time is averaged over all three.
BENCHMARK(ReadableBackupToFtp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PackedBackupOverBroker)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PackedRestore)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

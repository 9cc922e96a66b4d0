/*
 * Drives a camera firmware update from broker messages. OnMessage hands each chunk to OnChunk,
 * which checks it, acknowledges all but the last and starts a thread running Flash; the next valid
 * chunk first waits for that thread, so burns never overlap. After the last block Flash verifies,
 * finalizes and publishes the outcome. The version set found for block 0 is kept under a lock
 * until PublishResult picks it up. Syslog settings messages are passed on to their own function.
 */
#include "services/updater/UpdaterHandler.h"

#include <cstring>
#include <string>
#include <system_error>

#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "platform/os/Crc.h"
#include "services/updater/Updater.h"
#include "startup/RemoteSyslogSettings.h"

namespace {
constexpr const char* kReflashError =
    "Couldn't reflash block! Possible reason: firmware file is invalid.";
}  // namespace

UpdaterHandler::UpdaterHandler(MqttConnection& connection, SettingsStorage& settings)
    : connection_(connection), settings_(settings) {
    topics_.insert(Topic(TOPIC_UPDATER_CAMERA_CHUNK_PUT));
    topics_.insert(Topic(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE));
    topics_.insert(Topic(TOPIC_UPDATER_CAMERA_STATUS));
    topics_.insert(Topic(TOPIC_SETTINGS_SYSLOG_GET));
    connection_.AddHandler(this);
}

UpdaterHandler::~UpdaterHandler() {
    // Off the broker first: a block arriving meanwhile would start a burn on a dying handler.
    connection_.RemoveHandler(this);
    WaitFlashing();
}

void UpdaterHandler::WaitFlashing() {
    // Joining a thread that was never started or is already joined would throw, hence the test.
    // The flashing thread itself must not call this.
    if (flashing_.joinable()) {
        flashing_.join();
    }
}

int UpdaterHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_UPDATER_CAMERA_CHUNK_PUT)) == 0) {
        // A negative length becomes 0 and is then refused as a bad chunk size.
        OnChunk(reinterpret_cast<const uint8_t*>(payload), length > 0 ? length : 0);
    } else if (strcmp(topic, Topic(TOPIC_SETTINGS_SYSLOG_GET)) == 0) {
        HandleSyslogSettings(settings_, payload, length);
    }
    return 0;
}

void UpdaterHandler::PublishError(const char* message) {
    Log("[E] %s", message);
    std::string text = std::string("Error: ") + message;
    connection_.Publish(Topic(TOPIC_UPDATER_CAMERA_STATUS), text.c_str(), 0);
}

void UpdaterHandler::PublishResult() {
    bool downgrade = false;
    VersionSet versions{};
    {
        // Copied under the lock and published after it is released. Clearing the flag makes a set
        // count for one update only.
        std::lock_guard<std::mutex> guard(versionsLock_);
        downgrade = hasVersions_;
        versions = versions_;
        hasVersions_ = false;
    }
    if (!downgrade) {
        connection_.Publish(Topic(TOPIC_UPDATER_CAMERA_STATUS), "Success", 0);
        return;
    }
    char text[1024];
    VersionSetJson(versions, text, sizeof text);
    connection_.Publish(Topic(TOPIC_MIGRATION_DOWNGRADE_VERSIONS), text, 0);
    connection_.Publish(Topic(TOPIC_UPDATER_CAMERA_STATUS), "Restart", 0);
}

void UpdaterHandler::OnChunk(const uint8_t* chunk, size_t length) {
    if (length != kChunkSize || ReadWord(chunk, 4) != kBlockSize) {
        PublishError("Bad chunk size!");
        return;
    }
    // The low byte carries the flags and the upper 24 bits the block number: bytes 02 03 00 00
    // mean block 3, and it is the last.
    uint32_t n = ReadWord(chunk, 0) >> 8;
    // 64 bits: n x 65536 wraps to 0 in 32 bits for n = 65536.
    if (static_cast<uint64_t>(n) * kBlockSize > kPartitionSize) {
        PublishError("Out of range!");
        return;
    }
    const uint8_t* data = chunk + kChunkHeaderSize;
    bool firstBlock = n == 0;
    bool hasSet = false;
    VersionSet set{};
    if (firstBlock) {
        if (!IsImageHeaderValid(data)) {
            PublishError("Block is invalid!");
            return;
        }
        // A listed release uses its table row and is reported as a downgrade without a comparison;
        // other images are judged by their header words.
        if (const VersionSet* known = FindKnownRelease(ReadWord64(data, kChecksumOffset))) {
            set = *known;
            hasSet = true;
        } else {
            set = VersionSetOfHeader(data);
            hasSet = NeedsDowngrade(set);
            if (hasSet) {
                Log("[I] Auto downgrade");
            }
        }
    }
    if (!updater_) {
        updater_ = std::make_unique<Updater>();
    }
    // Assigning to a thread that is still joinable would end the program, so the previous burn is
    // joined before flashing_ is replaced below. This also holds the caller until that burn is
    // over.
    WaitFlashing();
    // Taken only now, so that a last block still burning keeps the set it was sent for.
    if (firstBlock) {
        std::lock_guard<std::mutex> guard(versionsLock_);
        hasVersions_ = hasSet;
        versions_ = set;
    }
    // The acknowledgement says the block was received; it goes out before the burn can report.
    if ((chunk[0] & kLastBlockFlag) == 0) {
        // The sum covers the 65536 data bytes without the 8-byte header. The last block gets none;
        // its answer is the status message.
        uint32_t crc = crc32(0, data, kBlockSize);
        uint8_t answer[4];
        WriteWord(answer, 0, crc);
        connection_.PublishRaw(Topic(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE), 0, answer, sizeof answer,
                               0);
    }
    // The thread outlives this call, so it gets its own copy of the chunk.
    auto copy = std::make_unique<std::vector<uint8_t>>(chunk, chunk + length);
    try {
        flashing_ = std::thread(&UpdaterHandler::Flash, this, std::move(copy));
    } catch (const std::system_error&) {
        PublishError(kReflashError);
    }
}

void UpdaterHandler::Flash(std::unique_ptr<std::vector<uint8_t>> chunk) {
    const uint8_t* bytes = chunk->data();
    uint32_t n = ReadWord(bytes, 0) >> 8;
    if (!updater_->reflashBlock64k(bytes + kChunkHeaderSize, n)) {
        PublishError(kReflashError);
        return;
    }
    if ((bytes[0] & kLastBlockFlag) == 0) {
        return;
    }
    // Verified before the generation is raised: a bad image must never become the newest.
    if (!updater_->verifyPartition()) {
        PublishError("Bad firmware crc!");
        return;
    }
    if (!updater_->finalizeUpdate()) {
        PublishError("Couldn't finalize update!");
        return;
    }
    PublishResult();
}

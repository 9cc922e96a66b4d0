/*
 * Sends a firmware image to the camera updater in numbered blocks and reports how the update
 * ended. A caller runs BeginUpdate, then SendChunk for each block in order, then WaitUpdateResult.
 * OnMessage feeds two slots meanwhile: chunk answers release SendChunk, and status texts wait for
 * WaitUpdateResult. The block number and the end time are shared by these steps, so one client
 * carries one update at a time. The hard-reset request stands apart from all this.
 */
#include "api/clients/CameraUpdateClient.h"

#include <algorithm>
#include <cstring>

#include "common/payloads/HardResetRequestModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/SecretMask.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"
#include "log/Log.h"

namespace {

constexpr uint32_t kHardResetDeviceId = 385908865;

}  // namespace

CameraUpdateClient::CameraUpdateClient(std::shared_ptr<MqttConnection> connection,
                                       int32_t chunkWaitMs, int32_t resultWaitMs)
    : connection_(std::move(connection)), chunkWaitMs_(chunkWaitMs), resultWaitMs_(resultWaitMs) {
    topics_.insert(Topic(TOPIC_UPDATER_CAMERA_STATUS));
    topics_.insert(Topic(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE));
    connection_->AddHandler(this);
}

CameraUpdateClient::~CameraUpdateClient() {
    connection_->RemoveHandler(this);
}

int CameraUpdateClient::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE)) == 0) {
        chunkAnswer_.Put(std::string(payload, length > 0 ? static_cast<size_t>(length) : 0));
    } else if (strcmp(topic, Topic(TOPIC_UPDATER_CAMERA_STATUS)) == 0) {
        std::string text(payload != nullptr ? payload : "");
        if (text != "Success" && text != "Restart") {
            Log("[E] error while updating:  %s", CutForLog(text).c_str());
        }
        status_.Put(text);
    }
    return 0;
}

void CameraUpdateClient::BeginUpdate(Clock::time_point endsBy) {
    endsBy_ = endsBy;
    blockNumber_ = 0;
    chunkAnswer_.Clear();
    status_.Clear();
}

// The message is an 8-byte header and the block. Byte 0 is the kind on the wire (first 1,
// following 0, others 2), bytes 1 to 3 the block number and bytes 4 to 7 the length, both lowest
// byte first. The length counts the filling: 100 bytes of data give a length of 65536, sent as 00
// 00 01 00, and a message of 65544 bytes.
std::vector<uint8_t> CameraUpdateClient::BuildChunk(int kind, uint32_t blockNumber,
                                                    const std::vector<uint8_t>& data) {
    uint8_t kindByte = kind == kFirstBlock ? 1 : kind == kFollowingBlock ? 0 : 2;
    size_t length = data.size() < kBlockBytes ? kBlockBytes : data.size();
    std::vector<uint8_t> chunk;
    chunk.reserve(kHeaderBytes + length);
    chunk.resize(kHeaderBytes, 0);
    chunk[0] = kindByte;
    for (int i = 0; i < 3; ++i) {
        chunk[1 + i] = static_cast<uint8_t>(blockNumber >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        chunk[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    chunk.insert(chunk.end(), data.begin(), data.end());
    chunk.resize(kHeaderBytes + length, 0xFF);
    return chunk;
}

bool CameraUpdateClient::SendChunk(int kind, const std::vector<uint8_t>& data) {
    if (kind == kFirstBlock) {
        blockNumber_ = 0;
    }
    std::vector<uint8_t> chunk = BuildChunk(kind, blockNumber_, data);
    {
        // Only this chunk's answer confirms it, never a late answer to the one before.
        const TagScope tag(chunkAnswer_.Open());
        connection_->PublishRaw(Topic(TOPIC_UPDATER_CAMERA_CHUNK_PUT), 0, chunk.data(),
                                static_cast<int>(chunk.size()), 1);
    }
    // The last block is not acknowledged as a chunk; its outcome comes as a status, which
    // WaitUpdateResult reads.
    if (kind != kFirstBlock && kind != kFollowingBlock) {
        return true;
    }
    if (chunkAnswer_.Wait(WaitLimit(chunkWaitMs_)).empty()) {
        Log("[W] wait chunk response timeout");
        return false;
    }
    // Moves on only after an answer, so a block sent again after a time-out keeps its number. The
    // mask matches the three bytes in the header: 0xFFFFFF is followed by 0.
    blockNumber_ = (blockNumber_ + 1) & 0xFFFFFF;
    return true;
}

// With 1200 ms left, a limit of 5000 becomes 1200 and a limit of 1000 stays 1000; past the end the
// result is 0. The result never exceeds limitMs, so the cast back to 32 bits loses nothing.
int32_t CameraUpdateClient::WaitLimit(int32_t limitMs) const {
    if (endsBy_ == Clock::time_point::max()) {
        return limitMs;
    }
    const int64_t left =
        std::chrono::duration_cast<std::chrono::milliseconds>(endsBy_ - Clock::now()).count();
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(limitMs, left)));
}

CameraUpdateClient::Verdict CameraUpdateClient::WaitUpdateResult() {
    const std::string text = status_.Wait(WaitLimit(resultWaitMs_));
    if (text.empty()) {
        return Verdict::kSilent;
    }
    return text == "Success" || text == "Restart" ? Verdict::kDone : Verdict::kRefused;
}

std::string CameraUpdateClient::HardResetText(bool fromApi, const std::string& userName) {
    const ChangeOrigin origin = fromApi ? CHANGE_ORIGIN_API : CHANGE_ORIGIN_API_BACKUP;
    HardResetRequestModel model(kHardResetDeviceId, static_cast<unsigned int>(origin),
                                userName.c_str());
    return JsonText(model);
}

// True means that the request was published; no answer is waited for.
bool CameraUpdateClient::SendHardReset(bool fromApi, const std::string& userName) {
    std::string text = HardResetText(fromApi, userName);
    return connection_->PublishRaw(Topic(TOPIC_DEVICE_HARDRESET), 0, text.data(),
                                   static_cast<int>(text.size()), 1) == 0;
}

// What a settings block returns, as the block routes answer it and the configuration import reads
// it: taken, refused, failed, and the refusals with an answer of their own. The statuses of a
// verdict (503, 504) pass through as they are.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "api/server/HttpTypes.h"

namespace block_status {

constexpr int32_t kOk = 204;
constexpr int32_t kRefused = 400;
constexpr int32_t kFailed = 500;
constexpr int32_t kTextTooWide = 409;
constexpr int32_t kEchoLineRefused = 417;
// Not 504: that is a change sent whose verdict did not come in time.
constexpr int32_t kTimeoutRefused = 416;

}  // namespace block_status

// A block's outcome: its status and, for a refusal that names one, the key in single quotes. A
// bare status converts to it, so that a block says "failed" as it says 500.
struct BlockOutcome {
    BlockOutcome(int32_t outcomeStatus) : status(outcomeStatus) {}  // NOLINT(*-explicit-*)
    BlockOutcome(int32_t outcomeStatus, std::string key)
        : status(outcomeStatus), refusedKey(std::move(key)) {}

    int32_t status;
    std::string refusedKey;
};

inline bool operator==(int32_t status, const BlockOutcome& outcome) {
    return status == outcome.status;
}

// What a block that answers whole returns: its reply and, as above, the key a refusal named.
struct BlockReply {
    BlockReply(HttpResponse whole) : reply(std::move(whole)) {}  // NOLINT(*-explicit-*)
    BlockReply(HttpResponse whole, std::string key)
        : reply(std::move(whole)), refusedKey(std::move(key)) {}

    HttpResponse reply;
    std::string refusedKey;
};

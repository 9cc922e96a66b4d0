// What a settings block returns, as the block routes answer it and the configuration import reads
// it: taken, refused, failed, and the refusals with an answer of their own.
#pragma once

#include <cstdint>

namespace block_status {

constexpr int32_t kOk = 204;
constexpr int32_t kRefused = 400;
constexpr int32_t kFailed = 500;
constexpr int32_t kTextTooWide = 409;
constexpr int32_t kEchoLineRefused = 417;
constexpr int32_t kTimeoutRefused = 504;

}  // namespace block_status

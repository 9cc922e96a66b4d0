// What a settings block returns, as the block routes answer it and the configuration import reads
// it: taken, refused, failed, and the refusals with an answer of their own. The statuses of a
// verdict (503, 504) pass through as they are.
#pragma once

#include <cstdint>

namespace block_status {

constexpr int32_t kOk = 204;
constexpr int32_t kRefused = 400;
constexpr int32_t kFailed = 500;
constexpr int32_t kTextTooWide = 409;
constexpr int32_t kEchoLineRefused = 417;
// Not 504: that is a change sent whose verdict did not come in time.
constexpr int32_t kTimeoutRefused = 416;

}  // namespace block_status

// A card frame shorter than what the card readers read: the listeners get the bytes that arrived
// and zeros after them, never what lies beyond the frame in the receive buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/periph/UartModule.h"
#include "tests/intercom_periph/UartTestSupport.h"

namespace {

constexpr size_t kCardReadLength = 29;

class CardListener : public PeriphBoardListener {
public:
    void OnNfcData(const uint8_t* payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        cards_.emplace_back(payload, payload + kCardReadLength);
    }
    std::vector<Bytes> Cards() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cards_;
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> cards_;
};

TEST(ShortCardFrameTest, ShortPayloadIsZeroPaddedToTheReadLength) {
    UartModule module;
    CardListener listener;
    module.AddListener(&listener);
    // Dispatched straight from a buffer whose bytes after the payload are not zero.
    Bytes buffer(64, 0xEE);
    const Bytes payload = {1, 2, 3, 4, 0x01, 0x44};
    std::copy(payload.begin(), payload.end(), buffer.begin());
    ASSERT_TRUE(module.DispatchFrame(0x2C, buffer.data(), static_cast<uint16_t>(payload.size())));
    ASSERT_TRUE(module.DispatchFrame(0x2C, buffer.data(), 4));
    // A full card frame is handed over as it is.
    ASSERT_TRUE(module.DispatchFrame(0x2C, buffer.data(), kCardReadLength));
    module.RemoveListener(&listener);

    const auto cards = listener.Cards();
    ASSERT_EQ(cards.size(), 3u);
    Bytes expected(kCardReadLength, 0);
    std::copy(payload.begin(), payload.end(), expected.begin());
    EXPECT_EQ(Hex(cards[0]), Hex(expected));
    Bytes stampOnly(kCardReadLength, 0);
    std::copy(payload.begin(), payload.begin() + 4, stampOnly.begin());
    EXPECT_EQ(Hex(cards[1]), Hex(stampOnly));
    EXPECT_EQ(Hex(cards[2]), Hex(Bytes(buffer.begin(), buffer.begin() + kCardReadLength)));
}

}  // namespace

/*
 * Measures the chip temperature by driving the sensor's registers through a mapping of /dev/mem.
 * MapSocRegisters publishes the window in an atomic pointer once; ReadChipTemperature picks it up,
 * starts a measurement, waits, reads the result and puts the control register back.
 */
#include "common/system/ChipTemperature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/os/DevicePath.h"

namespace {

constexpr off_t kWindowBase = 0x10000000;
constexpr size_t kWindowSize = 0x3000000;
constexpr uintptr_t kControlRegister = 0x120280B4;
constexpr uintptr_t kDataRegister = 0x120280BC;
constexpr uint32_t kStartBit = 1u << 31;
constexpr uint32_t kModeBit = 1u << 30;
constexpr auto kSettleTime = std::chrono::milliseconds(10);

std::atomic<uint8_t*> g_window{nullptr};
std::mutex g_mapMutex;

// The window starts at kWindowBase, so the control register 0x120280B4 lies 0x20280B4 bytes in,
// below the window's 0x3000000.
volatile uint32_t* Register(uint8_t* window, uintptr_t physical) {
    return reinterpret_cast<volatile uint32_t*>(window + (physical - kWindowBase));
}

// Only the low 10 bits count. A reading of 117 gives -40 and 915 gives (798 / 798) * 165 - 40 =
// 125 degrees.
double ToCelsius(uint32_t raw) {
    return (static_cast<double>(static_cast<int>(raw & 0x3FF) - 117)) / 798.0 * 165.0 - 40.0;
}

}  // namespace

bool MapSocRegisters() {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    if (g_window.load() != nullptr) {
        return true;
    }
    int fd = open(DevicePath("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    void* address = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kWindowBase);
    // The mapping outlives the descriptor.
    close(fd);
    if (address == MAP_FAILED) {
        return false;
    }
    g_window.store(static_cast<uint8_t*>(address));
    return true;
}

double ReadChipTemperature() {
    uint8_t* window = g_window.load();
    if (window == nullptr) {
        // Takes as long as a plain measurement, so a caller's pace stays alike without the
        // mapping.
        std::this_thread::sleep_for(kSettleTime);
        return ToCelsius(0);
    }
    volatile uint32_t* control = Register(window, kControlRegister);
    volatile uint32_t* data = Register(window, kDataRegister);
    uint32_t saved = *control;
    // A measurement still running is stopped first so that the start below takes effect.
    if ((saved & kStartBit) != 0) {
        *control = saved & ~kStartBit;
        std::this_thread::sleep_for(kSettleTime);
    }
    *control = (saved & ~(kStartBit | kModeBit)) | kStartBit;
    // The data register is read only after this wait, which gives the measurement time to finish.
    std::this_thread::sleep_for(kSettleTime);
    uint32_t raw = *data;
    *control = saved;
    return ToCelsius(raw);
}

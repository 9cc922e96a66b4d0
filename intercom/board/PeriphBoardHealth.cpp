// The board service's health lines (free memory, storage, CPU load and temperature, daily and every
// few minutes) and the board's own log records, written to the program log by their level.
#include <cstdint>
#include <string>

#include "common/system/ChipTemperature.h"
#include "common/system/SystemHelper.h"
#include "intercom/board/BoardServiceTexts.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorProtocol.h"

using BoardServiceTexts::Text;

namespace {

// Board log records.
constexpr size_t kLogRecords = 10;
constexpr size_t kLogRecordSize = 136;
constexpr size_t kLogTextSize = 132;
constexpr size_t kLogV2TextSize = 56;  // what the shortest 0x41 carries after its level

// The CPU load comes in tenths of a percent.
constexpr double kPerMillePerPercent = 10.0;

}  // namespace

void PeriphBoardManagementService::OnHealthDayTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->LogHealthDay();
}

void PeriphBoardManagementService::OnHealthShortTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->LogHealthShort();
}

void PeriphBoardManagementService::LogHealthDay() {
    int32_t memory[2] = {-1, -1};
    SystemHelper::GetMemoryInfo(memory);
    char storage0[32] = {};
    char storage1[32] = {};
    SystemHelper::GetFreeSpacePercent("/storage0", storage0, sizeof storage0);
    SystemHelper::GetFreeSpacePercent("/storage1", storage1, sizeof storage1);
    Log("[I] Free mem: %d kB, Storage0 free: %s %%, Storage1 free: %s %%,  CPU Load %.1f%%",
        memory[0], storage0, storage1, SystemHelper::GetCpuLoad() / kPerMillePerPercent);
}

void PeriphBoardManagementService::LogHealthShort() {
    int32_t memory[2] = {-1, -1};
    SystemHelper::GetMemoryInfo(memory);
    Log("[I] Free mem: %d kB, CPU Load %.1f%%, T=%.1f C", memory[0],
        SystemHelper::GetCpuLoad() / kPerMillePerPercent, ReadChipTemperature());
}

void PeriphBoardManagementService::OnBoardLog(const uint8_t* payload) {
    for (size_t i = 0; i < kLogRecords; ++i) {
        const uint8_t* record = payload + kZorStampSize + i * kLogRecordSize;
        LogBoardRecord(GetLe32(record), reinterpret_cast<const char*>(record + 4), kLogTextSize);
    }
}

void PeriphBoardManagementService::OnBoardLogV2(const uint8_t* payload) {
    LogBoardRecord(GetLe32(payload + kZorStampSize), reinterpret_cast<const char*>(payload + 8),
                   kLogV2TextSize);
}

void PeriphBoardManagementService::LogBoardRecord(uint32_t level, const char* text, size_t size) {
    static const char* const kFormats[] = {nullptr, "[W] PB_V2:: %s", "[E] PB_V2:: %s",
                                           "[C] PB_V2:: %s", "[I] PB_V2:: %s"};
    if (level < 1 || level > 4) {
        return;
    }
    const std::string line = Text(text, size);
    Log(kFormats[level], line.c_str());
}

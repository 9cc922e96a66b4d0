// Time of a full walk of the main settings record through all its layouts, up and down.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "log/Log.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"

namespace {

const MigrationEntry& FirstLayout() {
    return MainSettingsMigrations.Fixed()[1];
}
const MigrationEntry& CurrentLayout() {
    return MainSettingsMigrations.Fixed()[MainSettingsMigrations.count - 1];
}

// A record of that layout built from the defaults by the table itself.
std::vector<uint8_t> DefaultRecord(const MigrationEntry& layout) {
    std::vector<uint8_t> record(layout.size());
    MigrateInMemory(0, 0, nullptr, layout.version, record.data(),
                    static_cast<uint32_t>(record.size()), MainSettingsMigrations);
    return record;
}

void Walk(benchmark::State& state, const MigrationEntry& from, const MigrationEntry& to) {
    SetSystemLogEnabled(false);  // the time hand-over complains on every pass after the first
    std::vector<uint8_t> source = DefaultRecord(from);
    std::vector<uint8_t> target(to.size());
    for (auto _ : state) {
        int result = MigrateInMemory(from.version, static_cast<uint32_t>(source.size()),
                                     source.data(), to.version, target.data(),
                                     static_cast<uint32_t>(target.size()), MainSettingsMigrations);
        if (result != 1) {
            state.SkipWithError("walk failed");
            break;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (MainSettingsMigrations.count - 2) *
                            int64_t(CurrentLayout().size()));
}

void BM_MainRecordUpFromFirstLayout(benchmark::State& state) {
    Walk(state, FirstLayout(), CurrentLayout());
}
void BM_MainRecordDownToFirstLayout(benchmark::State& state) {
    Walk(state, CurrentLayout(), FirstLayout());
}
// First start with nothing stored: the defaults and every step after them.
void BM_MainRecordFromNothing(benchmark::State& state) {
    SetSystemLogEnabled(false);
    std::vector<uint8_t> target(CurrentLayout().size());
    for (auto _ : state) {
        int result = MigrateInMemory(0, 0, nullptr, CurrentLayout().version, target.data(),
                                     static_cast<uint32_t>(target.size()), MainSettingsMigrations);
        if (result != 1) {
            state.SkipWithError("walk failed");
            break;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_MainRecordUpFromFirstLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainRecordDownToFirstLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainRecordFromNothing)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

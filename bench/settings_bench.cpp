// Settings round trip on loopback: a set message published by a client, taken by the general
// settings service, and the changed section received back on its get topic.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/MqttConnection.h"
#include "common/MqttHandler.h"
#include "common/SettingsChangeModel.h"
#include "common/TopicCatalogue.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "intercom/settings/IncomingSettings.h"
#include "json/Log.h"
#include "storage/FactoryDefaults.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

// A client of the settings: sends sets, counts the get messages of the section.
class SettingsClient : public MqttHandler {
public:
    explicit SettingsClient(MqttConnection& connection) : connection_(connection) {
        topics_.insert(Topic(TOPIC_SETTINGS_INCOMING_GET));
        connection_.AddHandler(this);
    }
    ~SettingsClient() override { connection_.RemoveHandler(this); }

    int OnMessage(const char*, const char*, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
        changed_.notify_one();
        return 0;
    }
    void OnConnected() override {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        changed_.notify_one();
    }
    bool WaitConnected() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_; });
    }
    bool WaitAnswers(long target) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answers_ >= target; });
    }
    long Answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

private:
    MqttConnection& connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    long answers_ = 0;
    bool connected_ = false;
};

std::string IncomingSet(long number) {
    auto* model = new IncomingSettings(nullptr);
    model->ownNumber->SetValue(std::to_string(number).c_str());
    SettingsChangeModel envelope("bench", 1, model);
    std::string text(static_cast<size_t>(envelope.GetSize()) + 1, '\0');
    text.resize(
        static_cast<size_t>(envelope.ToJsonString(&text[0], static_cast<int>(text.size()))));
    return text;
}

void BM_SetToChangedGet(benchmark::State& state) {
    SetSystemLogEnabled(false);
    ScratchRoot root;
    std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root.Make(kFactoryDefaultsFile));
    setenv("PANEL_COMMANDS", ("record:" + root.Path() + "/commands.log").c_str(), 1);
    TestBroker broker;
    if (!broker.Start()) {
        state.SkipWithError("no broker");
        return;
    }
    BrokerPortEnv port(broker.Port());

    MqttConnection serviceSide;
    GeneralSettingsService service(serviceSide);
    serviceSide.Start("ZorIntercomeV1");
    MqttConnection clientSide;
    SettingsClient client(clientSide);
    clientSide.Start("Quenta");
    if (!client.WaitConnected()) {
        state.SkipWithError("no connection");
        return;
    }
    // Let the first publication settle before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long expected = client.Answers();
    // Two alternating values, so that every set is a change.
    const std::string sets[2] = {IncomingSet(1), IncomingSet(2)};
    long number = 0;
    for (auto _ : state) {
        clientSide.Publish(Topic(TOPIC_SETTINGS_INCOMING_SET), sets[++number % 2].c_str(), 0);
        if (!client.WaitAnswers(++expected)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

BENCHMARK(BM_SetToChangedGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

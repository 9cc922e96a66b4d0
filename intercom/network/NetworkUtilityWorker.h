// The ping and traceroute of the network utilities: one run at a time in the whole program, in a
// worker thread over a raw ICMP socket (never a shell or an outside program), its output published
// line by line on "tools/networkutilities/response".
#pragma once

class MqttConnection;
class NetworkUtilityResultModel;

class NetworkUtilityWorker {
public:
    static constexpr int kBusyWaitMs = 50;
    static constexpr int kMaxHops = 30;

    // Handles one request: a stop ends the running worker without further output; otherwise the
    // request starts a worker, or is answered busy when one still runs after kBusyWaitMs.
    static void StartRequest(NetworkUtilityResultModel& request, MqttConnection& connection);
    // Stops a running worker and keeps any worker from publishing through the connection again;
    // called before the connection may go.
    static void Release(MqttConnection& connection);
};

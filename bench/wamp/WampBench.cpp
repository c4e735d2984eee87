// The hub session's speed on loopback, MessagePack against JSON: the round trip of a status call
// (median and 99th percentile), how many status events a second reach their handler, and what the
// codecs alone cost for one status message (the part of the round trip that is ours).
//
// Run: build/bench/wamp/wamp_bench [calls] [events]. It starts a simulated hub on 127.0.0.158.

#include "bench/BenchFigure.h"
#include "wamp/WampClient.h"
#include "wamp/WampCodec.h"

#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tessura;
using namespace tessura::wamp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.0.158";

// Turns the event loop until done() says so; no polling, so the figures hold no sleeps of ours.
// The time-out goes with this wait: a one-shot left armed would end a later wait early.
template <class Done>
void runUntil(QEventLoop& loop, Done done, int timeoutMs)
{
    if (done()) return;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
}

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    double eventsPerSecond = 0;
    double codecUs = 0;
};

WampClientPtr connectClient(const std::vector<std::string>& subprotocols)
{
    auto established = std::make_shared<bool>(false);
    WampClientDelegate delegate;
    delegate.sessionEstablished = [established](WampClient&) { *established = true; };
    delegate.sessionClosed = [](WampClient&, int, const std::string&, const json&) {};
    auto client = makeWampClient(hubSessionUrl(kAddress), subprotocols, "ZVR", delegate);
    client->connect();
    if (!test::waitUntil([&] { return *established; }, 10000)) {
        std::fprintf(stderr, "no session with the simulated hub\n");
        std::exit(1);
    }
    return client;
}

Figures measure(test::HubSim& hub, const std::vector<std::string>& subprotocols, int calls, int events)
{
    Figures f;
    auto client = connectClient(subprotocols);

    // Round trips, one after the other.
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(calls));
    QEventLoop loop;
    for (int i = 0; i < calls + calls / 10; ++i) {
        bool done = false;
        auto start = Clock::now();
        client->call("zvrnet.message.get_status", json::array(), [&](const CallResult&) {
            done = true;
            loop.quit();
        });
        runUntil(loop, [&] { return done; }, 10000);
        if (i >= calls / 10) samples.push_back(micros(Clock::now() - start));  // the first tenth warms up
    }
    std::sort(samples.begin(), samples.end());
    f.medianUs = samples[samples.size() / 2];
    f.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];

    // Events: the hub publishes a burst of statuses; the clock stops at the last one handled.
    int received = 0;
    bool subscribed = false;
    client->subscribe("zvrnet.broadcast.status_changed",
                      [&](const Event&) {
                          if (++received >= events) loop.quit();
                      },
                      [&](bool ok, const std::string&) { subscribed = ok; });
    test::waitUntil([&] { return subscribed; }, 10000);
    auto start = Clock::now();
    hub.command("push_status", {{"count", events}}, 60000);
    runUntil(loop, [&] { return received >= events; }, 60000);
    f.eventsPerSecond = received / std::chrono::duration<double>(Clock::now() - start).count();

    // The codecs alone: one status event encoded and decoded.
    auto status = hub.command("hub_status")["status"];
    json message = json::array({36, 1, 2, json::object(), json::array({status})});
    auto serialization = *serializationFor(client->subprotocol());
    const int rounds = 20000;
    auto codecStart = Clock::now();
    size_t sink = 0;
    for (int i = 0; i < rounds; ++i) sink += decode(serialization, encode(serialization, message))->size();
    f.codecUs = micros(Clock::now() - codecStart) / rounds;
    if (sink == 0) std::fprintf(stderr, "?");

    client->disconnect();
    test::spin(100);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int events = argc > 2 ? std::atoi(argv[2]) : 5000;

    test::TempHome home;
    test::HubSim hub(kAddress, {"--router", "--heart-beat", "0"});
    if (!hub.start() || !hub.trustCertificate("ca")) {
        std::fprintf(stderr, "simulated hub: %s\n", hub.lastError().c_str());
        return 1;
    }

    Figures pack = measure(hub, {"wamp.2.msgpack", "wamp.2.json"}, calls, events);
    Figures text = measure(hub, {"wamp.2.json"}, calls, events);

    std::printf("hub session on loopback (%d calls, %d events)\n", calls, events);
    std::printf("%-10s %14s %14s %16s %18s\n", "", "call median", "call p99", "events/s", "codec per status");
    std::printf("%-10s %11.0f us %11.0f us %16.0f %15.1f us\n", "msgpack", pack.medianUs, pack.p99Us, pack.eventsPerSecond, pack.codecUs);
    std::printf("%-10s %11.0f us %11.0f us %16.0f %15.1f us\n", "json", text.medianUs, text.p99Us, text.eventsPerSecond, text.codecUs);
    std::printf("json / msgpack: call median %.2f, events %.2f, codec %.2f\n", text.medianUs / pack.medianUs,
                text.eventsPerSecond / pack.eventsPerSecond, text.codecUs / pack.codecUs);
    // The session speaks MessagePack; JSON, the fallback subprotocol, is the baseline.
    bench::report({"WAMP call round trip, median (baseline: JSON)", "us", pack.medianUs, text.medianUs, "", std::nullopt});
    bench::report({"WAMP call round trip, 99th percentile (baseline: JSON)", "us", pack.p99Us, text.p99Us, "", std::nullopt});
    bench::report({"WAMP status events per second (baseline: JSON)", "1/s", pack.eventsPerSecond, text.eventsPerSecond, "",
                   std::nullopt});
    bench::report({"WAMP codec per status message (baseline: JSON)", "us", pack.codecUs, text.codecUs, "", std::nullopt});
    return 0;
}

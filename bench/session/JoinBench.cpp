// Join time: from joinSessionAction on a hub row that asks for a code to the admitted state with the
// hub's first status applied, against the simulated hub on loopback, with the real hub session
// (the rest of the application's surroundings are the test fakes: no engine, no discovery). Split
// into the steps of the exchange:
//   TLS + WebSocket + WAMP welcome
//                     the action until our session was established (the popover's code check and
//                     the opener's thread included)
//   client_connect    welcome until the admission with the code answered
//   get_status        admission until the status came and was applied (client role 1)
// Baseline: the same exchange by a bare client of the hub's own stack (autobahn on twisted,
// join_baseline.py) in the same run. Targets: median total at most 150 ms, at most 1.5 x baseline.
//
// Run: build/bench/session/join_bench [rounds, 30]. Hub on 127.0.20.30; loopback only.

#include "bench/BenchFigure.h"
#include "tests/core/AppFixture.h"
#include "tests/support/HubSim.h"
#include "wamp/WampClient.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

using namespace tessura;
using nlohmann::json;

namespace {

// The simulated hub listens here, the rig's hub row and the join key carry it, and the baseline
// script gets it as an argument, so both clients meet the same hub.
constexpr const char* kAddress = "127.0.20.30";
// Given to the hub as its room code, to the fake UI as the code to type and to the baseline
// script; a join is admitted only if they agree.
constexpr int kCode = 4321;

// Monotonic, so setting the wall clock during a round cannot bend a figure; only differences
// between two readings mean anything. The seconds are widened before the multiplication: 2 s and 5
// ns give 2000000005.
std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Ends the process with status 1 on the spot, so callers need no return after it. The destructors
// of main's locals do not run.
void fail(const std::string& what)
{
    std::fprintf(stderr, "join_bench: %s\n", what.c_str());
    std::exit(1);
}

// Takes a copy because it sorts. {10, 20, 40} gives 20, {10, 20, 30, 40} gives 25, and an empty
// list gives 0.
double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times from nowNs(), with 0 for a moment not reached yet. Atomic, so that the callbacks may write
// them on another thread than the one that waits for them.
struct Marks {
    std::atomic<std::int64_t> welcome{0}, admitted{0}, status{0};
};

// The real client, with the moments of the exchange noted on the way.
class TimedClient : public wamp::WampClient {
public:
    explicit TimedClient(Marks& marks) : _marks(marks) {}
    // Set by the factory in main after construction, because the inner client's delegate needs a
    // pointer to this wrapper first. Every forwarding method dereferences it unchecked, so it must
    // be set before the wrapper is handed out.
    wamp::WampClientPtr inner;

    void connect() override { inner->connect(); }
    void disconnect() override { inner->disconnect(); }
    bool isConnected() const override { return inner->isConnected(); }
    std::string sessionId() const override { return inner->sessionId(); }
    std::string subprotocol() const override { return inner->subprotocol(); }
    void call(const std::string& procedure, const json& args, wamp::CallCompletion completion) override
    {
        // The callback captures the marks themselves and not `this`, so an answer that comes after
        // the wrapper is gone still writes to a live object.
        Marks& marks = _marks;
        inner->call(procedure, args, [procedure, &marks, completion = std::move(completion)](const wamp::CallResult& r) {
            // Stamped before the completion runs: what the application does with the admission
            // counts towards the status step.
            if (procedure == "zvrnet.message.client_connect") marks.admitted = nowNs();
            completion(r);
            // Stamped after the completion, so the time the application takes to apply the status
            // is part of the figure. Each further get_status overwrites the mark.
            if (procedure == "zvrnet.message.get_status") marks.status = nowNs();
        });
    }
    void subscribe(const std::string& topic, wamp::EventHandler handler, wamp::ResultHandler result) override
    {
        inner->subscribe(topic, std::move(handler), std::move(result));
    }
    void unsubscribe(const std::string& topic, wamp::ResultHandler result) override
    {
        inner->unsubscribe(topic, std::move(result));
    }
    void publish(const std::string& topic, const json& args, const json& kwargs, const json& options,
                 wamp::ResultHandler result) override
    {
        inner->publish(topic, args, kwargs, options, std::move(result));
    }

private:
    Marks& _marks;
};

// The fixture is used as a plain object outside a test runner; the empty body only makes the class
// concrete.
struct Rig : test::AppFixture {
    void TestBody() override {}
};

// Four parallel lists in milliseconds, one entry per round in each.
struct Split {
    std::vector<double> welcome, admission, status, total;
    // Each step starts where the one before ended, so the three add up to the total. Nanosecond
    // marks 0, 40000000, 55000000 and 60000000 add 40, 15 and 5, and a total of 60.
    void add(std::int64_t start, std::int64_t welcomed, std::int64_t admitted, std::int64_t applied)
    {
        welcome.push_back((welcomed - start) / 1e6);
        admission.push_back((admitted - welcomed) / 1e6);
        status.push_back((applied - admitted) / 1e6);
        total.push_back((applied - start) / 1e6);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // A given number is raised to at least 5, and text that is no number counts as 0 and so gives
    // 5 too.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    QCoreApplication qapp(argc, argv);

    Rig rig;
    Timeouts& t = timeouts();
    t.sessionOpen = 5.0;
    t.clientDisconnect = 5.0;
    t.streamStop = 5.0;
    t.stopAllStreams = 5.0;

    test::HubSim hub(kAddress, {"--router", "--heart-beat", "0"});
    // The certificate is only tried once the hub has started; both must hold before any client
    // connects over TLS.
    if (!hub.start(60000) || !hub.trustCertificate("ca")) fail("the simulated hub did not start: " + hub.lastError());
    // A running room (another user is in it) that asks for its code.
    hub.command("set_admission", {{"auth", true}, {"room_code", kCode}, {"users", 1}});

    Marks marks;
    rig.useRealWamp = [&marks](const std::string& url, const std::vector<std::string>& protocols,
                               const std::string& realm, wamp::WampClientDelegate delegate) -> wamp::WampClientPtr {
        auto timed = std::make_shared<TimedClient>(marks);
        // Weak, because the wrapper owns the inner client and that client's delegate would
        // otherwise own the wrapper, a cycle that keeps both alive.
        std::weak_ptr<TimedClient> weak = timed;
        wamp::WampClientDelegate inner;
        // The application is handed the wrapper and not the inner client, so the calls it makes on
        // it pass through TimedClient::call and are timed. The mark is set first: the
        // application's reaction to the welcome belongs to the admission step.
        inner.sessionEstablished = [weak, &marks, d = delegate](wamp::WampClient&) {
            marks.welcome = nowNs();
            if (auto self = weak.lock(); self && d.sessionEstablished) d.sessionEstablished(*self);
        };
        inner.sessionClosed = [weak, d = delegate](wamp::WampClient&, int code, const std::string& reason,
                                                   const json& details) {
            if (auto self = weak.lock(); self && d.sessionClosed) d.sessionClosed(*self, code, reason, details);
        };
        timed->inner = wamp::makeWampClient(url, protocols, realm, std::move(inner));
        return timed;
    };
    rig.addHub(kAddress, 1, true);
    rig.start();

    // ---- ours -----------------------------------------------------------------------------------
    Split ours;
    std::vector<std::int64_t> starts;
    std::vector<std::array<std::int64_t, 3>> steps;
    for (int round = 0; round < rounds; ++round) {
        // The wait below takes a non-zero status mark as this round's; without the reset the mark
        // of the round before would pass for it.
        marks.welcome = marks.admitted = marks.status = 0;
        rig.ui.codesToType = {kCode};
        rig.app->setDiscoveredHubs(rig.hubs);
        // Read after the hub list is set and right before the action, so the preparation is not
        // timed.
        const std::int64_t start = nowNs();
        rig.app->joinSessionAction({{"key", std::string("ZVR@") + kAddress}});
        // Both are needed: the mark shows that the status answer was handled, the role that the
        // application really counts as admitted.
        if (!test::waitUntil([&] { return marks.status.load() != 0 && rig.app->clientRole() == 1; }, 10000))
            fail("round " + std::to_string(round) + ": not admitted\n" + hub.log());
        starts.push_back(start);
        // Copied before the session is left, so nothing that happens while leaving can change this
        // round's marks.
        steps.push_back({marks.welcome.load(), marks.admitted.load(), marks.status.load()});
        std::atomic<bool> left{false};
        rig.app->leaveSession([&] { left = true; });
        if (!test::waitUntil([&] { return left.load(); }, 10000)) fail("the session was not left");
        // This pause, like the leaving, lies outside the measured span, which begins at the next
        // round's start.
        test::spin(200);
    }
    for (size_t i = 0; i < starts.size(); ++i) ours.add(starts[i], steps[i][0], steps[i][1], steps[i][2]);
    // Our client is shut down before the baseline runs, so the two do not compete for the CPU; the
    // hub stays up for the script.
    rig.shutdown();

    // ---- the baseline ---------------------------------------------------------------------------
    QProcess baseline;
    const std::string script = std::string(TESSURA_SOURCE_DIR_FALLBACK) + "/bench/session/join_baseline.py";
    baseline.start("/usr/bin/python3", {QString::fromStdString(script), kAddress,
                                        QString::fromStdString(hub.readyInfo()["wamp"]["ca"].get<std::string>()),
                                        QString::number(kCode), QString::number(rounds)});
    // The limit grows with the rounds: 30 rounds allow 110000 ms. A script that cannot be started
    // fails here too.
    if (!baseline.waitForFinished(rounds * 3000 + 20000) || baseline.exitCode() != 0)
        fail("the baseline failed: " + baseline.readAllStandardError().toStdString());
    Split bare;
    const QList<QByteArray> lines = baseline.readAllStandardOutput().split('\n');
    // One JSON object per round and line. Only differences are taken, so the script's clock may
    // have any origin, but its marks must be in nanoseconds like ours.
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        json marksOf = json::parse(line.toStdString());
        if (marksOf.contains("error")) fail("baseline: " + marksOf["error"].get<std::string>());
        bare.add(marksOf["start"], marksOf["welcome"], marksOf["admitted"], marksOf["status"]);
    }
    // Without this, a script that printed nothing would yield medians of 0 and a comparison
    // without meaning.
    if (bare.total.empty()) fail("the baseline reported nothing");

    // ---- figures --------------------------------------------------------------------------------
    std::printf("join with a code, %d rounds (baseline: %zu rounds of autobahn on twisted), medians in ms:\n", rounds,
                bare.total.size());
    std::printf("  %-30s %8s %8s\n", "step", "ours", "baseline");
    // Pointers to the lists, so one table drives both loops and reads the same step from ours and
    // from the baseline.
    const std::pair<const char*, std::vector<double> Split::*> rows[] = {
        {"TLS + WebSocket + WAMP welcome", &Split::welcome}, {"client_connect", &Split::admission},
        {"get_status", &Split::status},   {"total", &Split::total}};
    for (const auto& [name, member] : rows)
        std::printf("  %-30s %8.1f %8.1f\n", name, median(ours.*member), median(bare.*member));
    for (const auto& [name, member] : rows) {
        // The total is reported below with its limits; the steps are for information and carry no
        // verdict.
        if (member == &Split::total) continue;
        bench::report({std::string("join: ") + name + ", median", "ms", median(ours.*member), median(bare.*member), "",
                       std::nullopt});
    }
    // Medians are taken per column, so the steps' medians need not add up to this one: rounds of
    // (10, 1, 1), (1, 10, 1) and (1, 1, 10) have step medians of 1 each but a total of 12.
    const double total = median(ours.total), baselineTotal = median(bare.total);
    bench::reportAtMost("join: action to admitted with status, median", "ms", total, baselineTotal, 150);
    bench::reportRatioAtMost("join: action to admitted with status, against the bare client", "ms", total, baselineTotal,
                             1.5);
    return 0;
}

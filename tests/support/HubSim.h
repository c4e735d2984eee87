#pragma once
// Starts and drives one simulated hub (tests/hubsim) over its JSON-lines control channel.

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <vector>

namespace tessura::test {

class HubSim {
public:
    // address: the hub's own loopback address (127.0.0.N, N >= 2; keep it unique per test so tests
    // can run side by side). args: further command-line arguments of hubsim.py.
    explicit HubSim(std::string address, std::vector<std::string> args = {});
    ~HubSim();
    HubSim(const HubSim&) = delete;
    HubSim& operator=(const HubSim&) = delete;

    // A command that runs the hub, for instance {"ip", "netns", "exec", "<namespace>"}: the hub then
    // lives in a network namespace the test made. Set before start().
    void setLauncher(std::vector<std::string> launcher) { _launcher = std::move(launcher); }

    // Starts the process and waits for its ready event. False (with the reason in lastError())
    // when it did not come up. A hub that ends at once fails at once; the bound is for one that
    // hangs. Its start takes about three seconds of processor time (its imports), which on a
    // machine loaded four times over (the whole suite beside other work) came to more than 15 s.
    bool start(int timeoutMs = 60000);
    void stop();
    bool isRunning();

    // Sends {"cmd": name, ...fields} and waits for its reply. The reply has "ok".
    nlohmann::json command(const std::string& name, nlohmann::json fields = nlohmann::json::object(),
                           int timeoutMs = 10000);

    // Unsolicited events the hub emitted (besides replies), oldest first; taken from the queue.
    std::vector<nlohmann::json> takeEvents();

    // Copies one of the router's certificates ("ca", or "cert" to pin the hub's own) into the
    // trusted-hubs folder of $XDG_CONFIG_HOME (a TempHome's), as the user would. False when the
    // router reported no such certificate or the copy failed.
    bool trustCertificate(const std::string& which = "ca") const;

    const nlohmann::json& readyInfo() const { return _ready; }
    const std::string& address() const { return _address; }
    const std::string& lastError() const { return _error; }
    // What the hub wrote to standard error so far (its log), or its last `lines` lines.
    std::string log();
    std::string logTail(std::size_t lines = 60) { return lastLines(log(), lines); }

private:
    bool readLine(nlohmann::json& out, int timeoutMs);

    std::string _address;
    std::vector<std::string> _args;
    std::vector<std::string> _launcher;
    ChildProcess _process;
    nlohmann::json _ready;
    std::deque<nlohmann::json> _events;
    std::string _error;
    long _nextId = 1;
};

}  // namespace tessura::test

#pragma once
// PipeWire for tests: pipewire, wireplumber and, when asked, pipewire-pulse, started once per
// test program as its own child processes under a private runtime and state folder, and ended
// when the program exits (or dies: they are told to follow their parent).
//
// PIPEWIRE_RUNTIME_DIR (and PULSE_SERVER with pulse) point at the private daemons, so clients
// find them even when a test later gives XDG_RUNTIME_DIR another folder.

#include <cstddef>
#include <string>
#include <vector>

namespace tessura::test {

class PipeWireDaemons {
public:
    // Starts the daemons the first time; a later call with withPulse starts pipewire-pulse too.
    static PipeWireDaemons& start(bool withPulse);

    const std::string& runtimeDir() const { return _runtimeDir; }
    bool isRunning() const { return _running; }
    // Whether pipewire-pulse answers too (asked for by start(true)).
    bool hasPulse() const { return _pulse; }
    // The output of `pw-cli <arguments>` against the private daemon ("" when it failed).
    std::string pwCli(const std::string& arguments) const;
    // Why they are not ready: the last lines of each daemon's log, for a test that needs them.
    // The logs go with their folder when the program ends, so a failure prints them.
    std::string logTail(std::size_t lines = 15) const;
    // Ends the daemons and starts them again in the same folders, as a restart of the sound
    // server does to its clients; true once they answer again.
    bool restart();

private:
    PipeWireDaemons() = default;
    void startDaemons();
    void spawnDaemons();
    void startPulse();

    std::string _root;
    std::string _runtimeDir;
    bool _running = false;
    bool _pulse = false;
};

// Runs a program of the sound server's tools (pactl, ...) with the daemons' runtime folder; its
// standard output, or nothing when it failed.
bool runTool(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace tessura::test

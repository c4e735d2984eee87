#pragma once
// A sound server of the test's own: pipewire, wireplumber and (when asked) pipewire-pulse, started
// once per test program as its own processes under a private XDG_RUNTIME_DIR and XDG_STATE_HOME,
// and killed when the program ends. The test's programs find it through runtimeDir().

#include <string>
#include <sys/types.h>
#include <vector>

namespace tessura::test {

class PipeWireDaemons {
public:
    // Starts them on the first call (and pipewire-pulse on the first call that asks for it); later
    // calls hand out the same. Check ready() before use.
    static PipeWireDaemons& start(bool withPulse);

    bool ready() const { return _ready; }
    const std::string& runtimeDir() const { return _runtimeDir; }
    const std::string& failure() const { return _failure; }

    ~PipeWireDaemons();

private:
    PipeWireDaemons();
    pid_t spawn(const char* program);
    bool startPulse();

    std::string _home;
    std::string _runtimeDir;
    std::string _failure;
    std::vector<pid_t> _children;
    bool _ready = false;
    bool _pulse = false;
};

// Runs a program of the sound server's tools (pactl, ...) with the daemons' runtime folder; its
// standard output, or nothing when it failed.
bool runTool(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace tessura::test

// tessura-audio-driver: the desktop's speaker "Tessura" and microphone "Tessura Microphone", bridged
// to the client's audio bridge. Runs until SIGINT, SIGTERM or SIGHUP (its terminal closed), then
// removes its devices.
//
// The sound server may come and go: while there is none the driver waits for one, and when it
// quits or restarts the driver makes its devices again once it is back. Each change is one log
// line.

#include "audiodriver/BridgeLinks.h"
#include "audiodriver/PulseDevices.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

constexpr int kServerRetryMs = 500;

}  // namespace

int main(int argc, char** argv)
{
    using namespace tessura::audiodriver;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", TESSURA_AUDIO_DRIVER_VERSION);
            return 0;
        }
        std::fprintf(stderr, "usage: tessura-audio-driver [--version]\n");
        return 2;
    }
    // The signals that end us are blocked in every thread (ours and the sound library's inherit
    // the mask) and read here.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
    const int lost = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals < 0 || lost < 0) {
        std::perror("tessura-audio-driver");
        return 1;
    }

    BridgeLinks links;
    PulseDevices::Callbacks callbacks;
    callbacks.onLevel = [&links](std::uint8_t level) { links.setLevel(level); };
    callbacks.onLost = [lost] {
        const std::uint64_t one = 1;
        (void)!::write(lost, &one, sizeof one);
    };
    links.start();

    std::unique_ptr<PulseDevices> devices;
    bool saidWaiting = false;
    bool madeOnce = false;
    int status = 0;
    for (;;) {
        if (!devices) {
            PulseDevices::Outcome outcome;
            devices = PulseDevices::make(callbacks, outcome);
            if (devices) {
                std::fprintf(stderr, madeOnce ? "tessura-audio-driver: the sound server is back; devices made again\n"
                                              : "tessura-audio-driver: ready\n");
                madeOnce = true;
                saidWaiting = false;
                links.setLevel(devices->level());
                links.setDevicesPresent(true);
            } else if (outcome != PulseDevices::Outcome::NoServer) {
                status = 1;
                break;
            } else if (!saidWaiting) {
                std::fprintf(stderr, "tessura-audio-driver: no sound server; waiting for one\n");
                saidWaiting = true;
            }
        }
        pollfd fds[2] = {{signals, POLLIN, 0}, {lost, POLLIN, 0}};
        const int ready = ::poll(fds, 2, devices ? -1 : kServerRetryMs);
        if (ready < 0 && errno != EINTR) {
            std::perror("tessura-audio-driver");
            status = 1;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents) {
            std::uint64_t count;
            (void)!::read(lost, &count, sizeof count);
            std::fprintf(stderr, "tessura-audio-driver: the sound server went away; waiting for it\n");
            saidWaiting = true;
            links.setDevicesPresent(false);
            devices.reset();
        }
    }
    if (status == 0) std::fprintf(stderr, "tessura-audio-driver: ending\n");
    links.stop();
    devices.reset();
    ::close(signals);
    ::close(lost);
    return status;
}

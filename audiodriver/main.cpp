// tessura-audio-driver: the desktop's speaker "Tessura" and microphone "Tessura Microphone", bridged
// to the client's audio bridge. Runs until SIGINT or SIGTERM, then removes its devices.

#include "audiodriver/BridgeLinks.h"
#include "audiodriver/PulseDevices.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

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
    // The signals that end us are taken by this thread only, at the end; every other thread of
    // ours and of the sound library inherits the mask.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    BridgeLinks links;
    std::unique_ptr<PulseDevices> devices = PulseDevices::make([&links](std::uint8_t level) { links.setLevel(level); });
    if (!devices) return 1;
    links.setLevel(devices->level());
    links.start();
    std::fprintf(stderr, "tessura-audio-driver: ready\n");

    int signal = 0;
    sigwait(&ending, &signal);
    std::fprintf(stderr, "tessura-audio-driver: ending\n");
    links.stop();
    devices.reset();
    return 0;
}

#pragma once
// The engine's side of the audio driver: three listeners on local stream sockets in the client's
// runtime folder (AudioBridgeFormat.h has the formats), each serving while the streams that need
// it run and only while the virtual drivers are installed.
//
//   audio out ("qvt.7777")      the desktop's sound and its level, for audio out and screen out
//   audio in ("qvt.7776")       the room's sound of video in, written to every client
//   audio control ("qvt.7778")  volume levels
//
// Threads: start and stop return at once; each listener serves on a thread of the global queue of
// its own for as long as it runs, and calls the target from there. writeAudioIn runs on video in's
// streaming thread. A listener's running and changing flags are read and written under its own
// condition: changing is set from a start request until the listener serves or gives up, and from
// a stop or a failure until a restart delay (timeouts().audioListenerRestart) after its loop ended.
// A start that finds the flag set waits for it on its own thread. A stop that comes while the
// listener is still setting up is kept: the listener then ends instead of serving.
//
// Only clients that run as our own user are served (localsocket checks the peer).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tessura::media {

// What the bridge drives; the engine is the real one, tests record.
class AudioBridgeTarget {
public:
    virtual ~AudioBridgeTarget() = default;
    // Non-zero when the virtual drivers are installed; no listener starts otherwise.
    virtual int pluginsAreInstalled() = 0;
    // Video in stopped (state and transition 0) or stopping: the room's sound has nowhere to come from.
    virtual bool videoInStoppedOrStopping() = 0;
    // Whole frames of the desktop's sound (F32LE, interleaved stereo, 44.1 kHz).
    virtual void audioOutSamples(std::span<const std::uint8_t> samples) = 0;
    // A level from a packet header (applied to the sound sent to the hub when it changed).
    virtual void audioOutHeaderLevel(std::uint8_t level) = 0;
    // Control levels: level 1 (sound sent to the hub, playing pipelines only) and level 2 (the
    // room's sound).
    virtual void audioOutControlLevel(std::uint8_t level) = 0;
    virtual void videoInControlLevel(std::uint8_t level) = 0;
};

class AudioBridge {
public:
    enum Listener : int { AudioOut = 0, AudioIn = 1, AudioControl = 2 };

    // The target must outlive the bridge.
    explicit AudioBridge(AudioBridgeTarget& target);
    // Ends the bridge (end()).
    ~AudioBridge();
    // Stops every listener and waits until their loops have ended; nothing starts afterwards, and
    // the target is not called any more. Again: nothing.
    void end();
    AudioBridge(const AudioBridge&) = delete;
    AudioBridge& operator=(const AudioBridge&) = delete;

    void startListening(Listener listener);
    void stopListening(Listener listener);

    // The room's sound to every audio-in client; dropped while audio in does not serve.
    void writeAudioIn(std::span<const std::uint8_t> samples);

    // The flags, for diagnostics and tests.
    bool isListening(Listener listener) const;
    bool isChanging(Listener listener) const;

    static const char* socketName(Listener listener);
    // "startListeningAudioOut" and so on: the listener's name in its log lines.
    static const char* startName(Listener listener);

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};

}  // namespace tessura::media

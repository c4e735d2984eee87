// The engine's ends of the audio bridge: the listeners' start and stop, and where the driver's
// sound and levels go (audio out, screen out's audio branch, video in's volume).

#include "media/GathryHubController.h"

#include "media/AudioBridgeFormat.h"
#include "media/ElementProperties.h"
#include "platform/log/Log.h"

#include <mutex>

namespace tessura::media {

namespace {

std::mutex pluginsLock;
// One check for the whole process, guarded by pluginsLock.
std::function<int()> pluginsCheck;

constexpr const char* kScreenOutAudioVolume = "#audio_volume";

}  // namespace

void GathryHubController::setPluginsAreInstalled(std::function<int()> pluginsAreInstalled)
{
    std::lock_guard lock(pluginsLock);
    pluginsCheck = std::move(pluginsAreInstalled);
}

int GathryHubController::pluginsAreInstalled()
{
    // The check is copied under the lock and called after its release: a slow check then does not
    // hold up setPluginsAreInstalled, and one that calls it cannot deadlock.
    std::function<int()> check;
    {
        std::lock_guard lock(pluginsLock);
        check = pluginsCheck;
    }
    return check ? check() : 0;
}

void GathryHubController::startListeningAudioOut()
{
    tlog("[GathryHubController startListeningAudioOut]");
    _audioBridge->startListening(AudioBridge::AudioOut);
}

void GathryHubController::stopListeningAudioOut()
{
    tlog("[GathryHubController stopListeningAudioOut]");
    _audioBridge->stopListening(AudioBridge::AudioOut);
}

void GathryHubController::startListeningAudioIn()
{
    tlog("[GathryHubController startListeningAudioIn]");
    _audioBridge->startListening(AudioBridge::AudioIn);
}

void GathryHubController::stopListeningAudioIn()
{
    tlog("[GathryHubController stopListeningAudioIn]");
    _audioBridge->stopListening(AudioBridge::AudioIn);
}

void GathryHubController::startListeningAudioControl()
{
    tlog("[GathryHubController startListeningAudioControl]");
    _audioBridge->startListening(AudioBridge::AudioControl);
}

// Video in needs audio control as well: runStopAudioOut comes here only once video in is stopped.
void GathryHubController::stopListeningAudioControl()
{
    tlog("[GathryHubController stopListeningAudioControl]");
    _audioBridge->stopListening(AudioBridge::AudioControl);
}

bool GathryHubController::videoInStoppedOrStopping()
{
    // State and transition are read under one lock, so the pair belongs together: stopped but on
    // the way to ready answers false, playing but stopping answers true.
    std::lock_guard lock(_stateChangeCondition);
    const StreamSlot& s = slot(VideoSubsystemVideoIn);
    return (s.state == VideoSubsystemStateStopped && s.transition == VideoSubsystemTransitionNone) ||
           s.transition == VideoSubsystemTransitionStopping;
}

std::pair<std::shared_ptr<BuiltPipeline>, GstElement*> GathryHubController::screenOutAudioVolume(bool playingOnly)
{
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (!built) return {};
    GstElement* volume = built->element(kScreenOutAudioVolume);
    if (!volume || (playingOnly && built->currentState() != GST_STATE_PLAYING)) return {};
    // The pipeline goes along with the bare element pointer, so that the caller's share keeps it
    // alive while the property is set.
    return {built, volume};
}

void GathryHubController::audioOutHeaderLevel(std::uint8_t level)
{
    // Only a level that differs from the last one from a header is applied, to both streams.
    std::optional<double> volume = setAudioOutHeaderLevel(level);
    if (!volume) return;
    // Screen out takes this level in any state: an equal level in later headers is not applied
    // again, so one skipped here would stay lost until the level changes.
    auto [built, element] = screenOutAudioVolume(false);
    if (element) setNumberProperty(element, "volume", *volume);
}

void GathryHubController::audioOutControlLevel(std::uint8_t level)
{
    // Leaves the value that header levels are compared with alone: after header 255 and control
    // 128 (volume about 0.24), another header with 255 changes nothing.
    setAudioOutControlLevel(level);
    auto [built, element] = screenOutAudioVolume(true);
    if (element) setNumberProperty(element, "volume", audiobridge::volumeForLevel(level));
}

void GathryHubController::videoInControlLevel(std::uint8_t level)
{
    // Without a volume element the level is dropped, not kept for later.
    if (ElementRef volume = videoInAudioVolume()) setNumberProperty(volume.get(), "volume", audiobridge::volumeForLevel(level));
}

}  // namespace tessura::media

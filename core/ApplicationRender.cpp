// Handing the presenter's preferences to screen out, and the display changes that restart it.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "core/SessionRules.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"

namespace tessura {

using nlohmann::json;

// Passes pointer and name preferences to the media engine as screen-out settings, and restarts a
// running share after a display change. The setting updates do nothing while there is no engine.
// The restart runs as a chain of completions: stop, ask the hub for its status, share again.
void Application::updatePointerMonitors()
{
    MediaEngine* engine = _gathryHubController.load();
    if (!engine) return;
    std::shared_ptr<const AppSettings> s = settings();
    engine->changeSetting(settings::ScreenOutPointerType, VideoSubsystemScreenOut, s->SETTING_pointerType);
    engine->changeSetting(settings::ScreenOutShowPointer, VideoSubsystemScreenOut, s->SETTING_showPointerWhilePresenting);
}

void Application::updatePresenterInfo()
{
    MediaEngine* engine = _gathryHubController.load();
    if (!engine || roles().presenter != 1) return;
    std::shared_ptr<const AppSettings> s = settings();
    // A hidden name is sent as null rather than skipped, so a name set earlier does not remain.
    engine->changeSetting(settings::ScreenOutName, VideoSubsystemScreenOut,
                          s->SETTING_showMyNameWhilePresenting ? json(s->SETTING_displayName) : json());
}

void Application::handleScreenChanges()
{
    if (!_deps.mainScreenVisibleFrame) return;
    const std::array<double, 4> frame = _deps.mainScreenVisibleFrame();
    {
        std::lock_guard lock(_screenMutex);
        // A change in any of the four values is only recorded; the restart is reached when the
        // frame equals the stored one.
        if (frame[0] != _mainScreenX || frame[1] != _mainScreenY || frame[2] != _mainScreenWidth ||
            frame[3] != _mainScreenHeight) {
            _mainScreenX = frame[0];
            _mainScreenY = frame[1];
            _mainScreenWidth = frame[2];
            _mainScreenHeight = frame[3];
            tlog("[Application handleScreenChanges:] Skip the Dock size change");
            return;
        }
    }
    // Checked after the frame is recorded, so the stored frame stays current even while nothing is
    // shared.
    if (streamState(VideoSubsystemScreenOut) == VideoSubsystemStateStopped) return;
    stopScreenOut([this] {
        getStatusOfTheHub([this](bool ok) {
            // If the status request fails, the share is not restarted here.
            if (ok) restartShare();
        });
    });
}

}  // namespace tessura

// The camera host's notices (device published, a client started or stopped the camera) and the
// notices the client posts for the older video plug-in.
#include "common/Keys.h"
#include "core/Application.h"
#include "platform/log/Log.h"

namespace tessura {

namespace {
// Turns the camera host's notices into changes of the multicam role, and posts ready and shutdown
// messages to the plug-in as system notifications. The start and stop notices change _multicamRole
// under _statusChangeLock, then call statusManagement once the lock is released. The ready message
// waits on a timer that each new notice replaces.
constexpr const char* kTargetPlugin = "zvrnet.target.plugin";
}  // namespace

void Application::initMessageNotification()
{
    tlog("[Application initMessageNotification]");
    if (!_deps.pluginsAreInstalled || _deps.pluginsAreInstalled() == 0) return;
    // Cancelled before the state is read, so a pending message is dropped even if video in has
    // stopped since.
    if (_initMenuTimer) _initMenuTimer->cancel();
    bool started;
    {
        std::lock_guard lock(_statusChangeLock);
        started = _flags.FLAG_wirelessAVStarted;
    }
    // Video in must be settled as well as running: during a transition nothing is scheduled.
    if (streamTransition(VideoSubsystemVideoIn) == VideoSubsystemTransitionNone &&
        streamState(VideoSubsystemVideoIn) != VideoSubsystemStateStopped && started) {
        // Deferred to the next turn of the main loop: several notices in a row send one.
        _initMenuTimer = dispatch::Timer::after(0.0, [this] { sendClientReadyToPlugin(); });
    }
}

void Application::startMessageNotification()
{
    if (!_deps.pluginsAreInstalled || _deps.pluginsAreInstalled() == 0) return;
    {
        std::lock_guard lock(_statusChangeLock);
        if (!_flags.FLAG_wirelessAVEnabled) return;
    }
    tlog("[Application startMessageNotification]");
    {
        std::lock_guard lock(_statusChangeLock);
        // A repeated notice ends here, so statusManagement runs only when the role really rises to
        // 2.
        if (_multicamRole >= 2) return;
        _multicamRole = 2;
    }
    statusManagement(nlohmann::json());
}

void Application::stopMessageNotification()
{
    tlog("[Application stopMessageNotification]");
    {
        std::lock_guard lock(_statusChangeLock);
        // Falls back to 1, not 0; a role already at 0 or 1 is left alone.
        if (_multicamRole <= 1) return;
        _multicamRole = 1;
    }
    statusManagement(nlohmann::json());
}

void Application::sendClientReadyToPlugin()
{
    tlog("[Application sendClientReadyToPlugin]");
    const char* size;
    switch (settings()->SETTING_videoRxSize) {
    case SizeType1080p: size = "@1080p"; break;
    case SizeType720p: size = "@720p"; break;
    case SizeType540p: size = "@540p"; break;
    // Any other size is announced as 360p. The suffix ends the message name: SizeType720p gives
    // zvrnet.plugin.message.clientReady@720p.
    default: size = "@360p"; break;
    }
    tlog("[Application sendClientReadyToPlugin] client ready %s", size);
    if (_deps.postSystemNotification)
        _deps.postSystemNotification(std::string("zvrnet.plugin.message.clientReady") + size, kTargetPlugin);
}

void Application::sendClientShutdownToPlugin()
{
    tlog("[Application sendClientShutdownToPlugin]");
    if (_deps.postSystemNotification) _deps.postSystemNotification("zvrnet.plugin.message.clientShutdown", kTargetPlugin);
}

}  // namespace tessura

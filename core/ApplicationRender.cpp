// Rendering the session state (the status item and the hub list) and handing the presenter's
// preferences to screen out.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "core/SessionRules.h"
#include "core/StatusItemRendering.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"

namespace tessura {

using nlohmann::json;

void Application::updateAppStatus()
{
    tlog("[Application updateAppStatus]");
    dispatch::mainQueue().async([this] {
        if (!_deps.ui) return;
        const Roles r = roles();
        DiscoveredHubPtr hub = this->hub();
        StatusItemInput input{r.client, r.transition, r.presenter, isWarningActive(),
                              hub ? hub->room().value_or("") : std::string(), _code.load()};
        if (input.warning) tlog("[Application updateAppStatus] Warning icon is active");
        _deps.ui->setStatusItem(statusItemFor(input, _deps.localizedString));

        if (r.client != 0) {
            _deps.ui->setHubItems({});
            return;
        }
        // The hub list: one row per hub offered, keyed by position.
        std::map<std::string, DiscoveredHubPtr> hubs;
        {
            std::lock_guard lock(_sessionMutex);
            hubs = _discoveredHubs;
        }
        const auto [reservedEnabled, reservedCode] = reservedRoomPreference();
        MenuRows rows;
        int index = 0;
        for (const auto& [key, hub] : hubs) {
            auto row = std::make_shared<MenuItemProperty>();
            row->title = QString::fromStdString(hub->room().value_or(""));
            row->userDefined_1 = key;
            row->userDefined_2 = hub->users().value_or(0) >= 1;
            row->userDefined_3 = hub->isHdmiAvailable();
            row->userDefined_4 = static_cast<int>(hub->icon().value_or(0));
            row->reserved = tessura::isReservedRoom(*hub, reservedEnabled, reservedCode);
            const bool join = hub->users().value_or(0) >= 1;
            row->action = [this, join](const MenuActionArgument& argument) {
                if (join) joinSessionAction(argument.info);
                else startSessionAction(argument.info);
            };
            rows[index++] = row;
        }
        _deps.ui->setHubItems(_deps.sortRooms ? _deps.sortRooms(rows) : rows);
    });
}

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
    engine->changeSetting(settings::ScreenOutName, VideoSubsystemScreenOut,
                          s->SETTING_showMyNameWhilePresenting ? json(s->SETTING_displayName) : json());
}

void Application::handleScreenChanges()
{
    if (!_deps.mainScreenVisibleFrame) return;
    const std::array<double, 4> frame = _deps.mainScreenVisibleFrame();
    {
        std::lock_guard lock(_screenMutex);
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
    if (streamState(VideoSubsystemScreenOut) == VideoSubsystemStateStopped) return;
    stopScreenOut([this] {
        getStatusOfTheHub([this](bool ok) {
            if (ok) restartPresentationIfRoom(/*alsoWhenOnlyMe=*/false);
        });
    });
}

}  // namespace tessura

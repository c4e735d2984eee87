// The update check at start-up.
#include "core/Application.h"

#include "common/SystemInfoHelper.h"
#include "core/AppUi.h"
#include "platform/dispatch/Dispatch.h"

namespace tessura {

using nlohmann::json;

void Application::checkUpdate()
{
    if (!_deps.retrieveLatestVersion) return;
    dispatch::globalQueue().async([this, fetch = _deps.retrieveLatestVersion, bundleVersion = _deps.bundleVersion,
                                   handOver = _engineHandOver] {
        const json entry = fetch();
        std::optional<std::string> latest;
        if (entry.is_object())
            if (auto main = entry.find("main"); main != entry.end() && main->is_string()) latest = main->get<std::string>();
        if (!SystemInfoHelper::version(latest, bundleVersion)) return;
        dispatch::mainQueue().async([this, handOver] {
            // The application may have ended while the manifest was on its way.
            if (!handOver->alive()) return;
            if (_deps.ui) _deps.ui->setUpdateAppNotificationHidden(false);
        });
    });
}

}  // namespace tessura

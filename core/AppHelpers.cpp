/*
 * Builds the process-wide services object and runs its session logging, session flag and update
 * lookup. The media engine starter is stored before the object exists; the constructor then copies
 * it, queues it, and purges old session logs if the folder check passes. The same check runs again
 * before each log file is opened. One lock guards the starter and another the log redirect, while
 * the session flag is atomic.
 */
#include "core/AppHelpers.h"

#include "common/Keys.h"
#include "discovery/DiscoveryService.h"
#include "core/UpdateCheck.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/http/Http.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"

#include <ctime>

#include <unistd.h>

namespace tessura {

namespace {

std::mutex& starterLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void()>& mediaEngineStarter()
{
    static std::function<void()> starter;
    return starter;
}

}  // namespace

void AppHelpers::setMediaEngineStarter(std::function<void()> starter)
{
    // The constructor reads the starter once, so setting it later does nothing for an instance
    // already made.
    std::lock_guard lock(starterLock());
    mediaEngineStarter() = std::move(starter);
}

std::string AppHelpers::getLogPath()
{
    return paths::home() + "/Tessura_log";
}

AppHelpers& AppHelpers::shared()
{
    // Lives for the process: logging and discovery may run while static objects are torn down.
    static AppHelpers* instance = new AppHelpers(getLogPath());
    return *instance;
}

AppHelpers::AppHelpers(std::string logFolder)
    : _logFolder(std::move(logFolder)), _discoveryService(std::make_shared<DiscoveryService>())
{
    std::function<void()> starter;
    {
        std::lock_guard lock(starterLock());
        starter = mediaEngineStarter();
    }
    // Queued rather than called here: a starter that itself calls shared() then waits on its own
    // thread until construction ends, instead of re-entering the initialisation of the static.
    if (starter) dispatch::globalQueue(dispatch::Qos::Default).async(std::move(starter));
    if (logFolderIsPrivate()) purgeSessionLogs(_logFolder, std::time(nullptr));
}

bool AppHelpers::logFolderIsPrivate() const
{
    // Session logs carry what the client logs of its sessions: their folder is ours and closed
    // to others, or it is not used at all.
    std::string failure;
    const int fd = paths::openPrivateFolder(_logFolder, true, failure);
    if (fd < 0) {
        tlog("[AppHelpers] The log folder is not used: %s", failure.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

AppHelpers::~AppHelpers() = default;

void AppHelpers::setSessionInProgress(bool inProgress)
{
    // Stored before the post, so an observer that reads the flag while handling the notification
    // sees the new value.
    _sessionInProgress = inProgress;
    NotificationCenter::defaultCenter().post(notes::SessionStatusChanged);
}

void AppHelpers::startFileLogging()
{
    std::lock_guard lock(_logLock);
    if (!logFolderIsPrivate()) return;
    std::string path = _logFolder + "/session_" + sessionLogStamp(std::time(nullptr)) + ".log";
    if (!_logFile.start(path)) tlog("[AppHelpers startFileLogging] Could not open %s", path.c_str());
}

void AppHelpers::stopFileLogging()
{
    std::lock_guard lock(_logLock);
    _logFile.stop();
}

nlohmann::json AppHelpers::retrieveLatestVersion() const
{
    // The tessura:: prefix is needed: inside the class the plain name finds this member, not the
    // free function.
    return tessura::retrieveLatestVersion(http::Http::shared(), updateManifestUrl(updateEndpoint()),
                                          updateManifestMember(), timeouts().updateFetch);
}

}  // namespace tessura

// Joining a running session (with the room's code when the hub asks for one) and starting a
// session in an empty room: the version and capacity checks, the admission call, the first status
// and the steps that mark the session as started.
//
// A road that ends without a session puts back what its beginning set up: Do-Not-Disturb as it
// was, the session log closed, no session left open. Only one road runs at a time.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "common/HubProtocol.h"
#include "core/SessionRules.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/dnd/DoNotDisturb.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"
#include "platform/text/TextValues.h"
#include "wamp/HubTrust.h"

namespace tessura {

using nlohmann::json;

namespace {

// The admission result: a map whose missing or mistyped values read as not admitted.
struct Admission {
    int connected = 0;
    int code = 0;
    bool maxUsersReached = false;
};

Admission readAdmission(const wamp::CallResult& result)
{
    const hub::Reading first = hub::firstArgument(result.args);
    return Admission{first["connected"].asInt(), first["code"].asInt(), first["maxUsersReached"].asFlag()};
}

}  // namespace

// One code entry: whether the user called it off, and the session the cancel itself leaves.
struct Application::CodeEntry {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    wamp::WampClientPtr leftByCancel;
};

void Application::showNotice(const char* messageKey, const char* captionKey, const char* buttonKey, bool modal,
                             std::function<void()> dismissed, const std::vector<std::string>& messageArguments)
{
    if (!_deps.ui) {
        if (dismissed) dismissed();
        return;
    }
    auto text = [this](const char* key) { return _deps.localizedString ? _deps.localizedString(key) : std::string(key); };
    const std::string message =
        messageArguments.empty() ? text(messageKey) : resources::formatObjects(text(messageKey), messageArguments);
    _deps.ui->showDialog(message, text(captionKey), text(buttonKey), std::string(), modal,
                         [dismissed = std::move(dismissed)](int) {
                             if (dismissed) dismissed();
                         });
}

void Application::showHubFullNotice(std::function<void()> dismissed)
{
    dispatch::mainQueue().async([this, dismissed = std::move(dismissed)]() mutable {
        showNotice("MESSAGEBOX_HUBFULL_MESSAGE", "MESSAGEBOX_HUBFULL_TITLE", "MESSAGEBOX_HUBFULL_BUTTON_OK", true,
                   std::move(dismissed));
    });
}

void Application::showHubNotTrustedNotice()
{
    // The notice names the folder: it is there when the user goes to put a certificate into it.
    std::string failure;
    if (!wamp::makeTrustedHubsDir(failure)) tlog("[Application showHubNotTrustedNotice] %s", failure.c_str());
    showNotice("MESSAGEBOX_HUBNOTTRUSTED_MESSAGE", "MESSAGEBOX_HUBNOTTRUSTED_TITLE", "MESSAGEBOX_HUBNOTTRUSTED_BUTTON_OK",
               true, {}, {wamp::trustedHubsDir() + "/"});
}

void Application::sessionDidNotOpen(SessionOpening opening)
{
    if (opening != SessionOpening::CertificateRefused) {
        abandonSession("The session did not open");
        return;
    }
    abandonSession("The hub's certificate is not trusted");
    showHubNotTrustedNotice();
}

void Application::beginSession(const json& argument, const char* logPrefix, Road road)
{
    dispatch::assertMainThread(logPrefix);
    if (!argument.is_object() || !argument.contains("key") || !argument["key"].is_string()) return;
    const std::string key = argument["key"].get<std::string>();
    DiscoveredHubPtr hub;
    {
        std::lock_guard lock(_sessionMutex);
        auto it = _discoveredHubs.find(key);
        if (it != _discoveredHubs.end()) hub = it->second;
    }
    if (!hub) {
        tlog("%s Hub not found, skipping", logPrefix);
        return;
    }
    if (clientRole() != 0) return;
    // A room chosen while a leave finishes: the leave would end (or close the log of) the session
    // this click opens.
    if (isLeaving()) {
        tlog("%s A leave is under way, skipping", logPrefix);
        return;
    }
    // A second click while a road is still under way would open a second session to the hub.
    if (_openerRunning.exchange(true)) {
        tlog("%s A session is already being opened, skipping", logPrefix);
        return;
    }

    if (_deps.startFileLogging) _deps.startFileLogging();
    _code = 0;
    _presenterClosedByUser = 0;
    _presenterOpenedByUser = 0;
    if (_deps.ui) _deps.ui->setHeaderSearchFieldHidden(true);
    _isFiltering = false;

    tlog("Hub ip: %s", hub->ip().value_or("").c_str());
    tlog("Hub version: %s", hub->version().value_or("").c_str());
    tlog("App version: %s", _deps.bundleVersion.c_str());
    checkHub(key, hub->version().value_or(""), [this, argument, hub, road](bool go) {
        if (go) (this->*road)(argument, hub);
        else abandonSession("Hub refused by the checks");
    });
}

void Application::abandonSession(const char* why)
{
    tlog("[Application abandonSession] %s", why);
    // A session still opening is closed too: it must not open later for a road that has ended.
    if (wamp::WampClientPtr client = wampClient()) disconnectOwn(client);
    {
        std::lock_guard lock(_sessionMutex);
        _hubKey.clear();
        _hub.reset();
    }
    turnDoNotDisturbOff();
    if (_deps.stopFileLogging) _deps.stopFileLogging();
    _isWaitingForPin = false;
    _openerRunning = false;
    updateAppStatus();
}

void Application::joinSessionAction(const json& argument)
{
    beginSession(argument, "[Application joinSessionAction]", &Application::joinRoad);
}

void Application::startSessionAction(const json& argument)
{
    if (argument.is_null()) return;
    updateFromSettings();
    beginSession(argument, "[Application startSessionAction]", &Application::startRoad);
}

void Application::checkHub(const std::string& hubKey, const std::string& version, std::function<void(bool)> complete)
{
    const int own = versionValue(_deps.bundleVersion);
    const int theirs = versionValue(version);
    if (own != theirs) {
        if (_deps.ui) _deps.ui->setStatusItemEnabled(false);
        showNotice(theirs > own ? "VERSIONCOMPATIBILITY_HUBHIGHER" : "VERSIONCOMPATIBILITY_APPHIGHER",
                   "VERSIONCOMPATIBILITY_TITLE", "VERSIONCOMPATIBILITY_BUTTON_OK", true,
                   [this, complete = std::move(complete)] {
                       if (_deps.ui) _deps.ui->setStatusItemEnabled(true);
                       complete(false);
                   });
        return;
    }
    DiscoveredHubPtr hub;
    {
        std::lock_guard lock(_sessionMutex);
        auto it = _discoveredHubs.find(hubKey);
        if (it != _discoveredHubs.end()) hub = it->second;
    }
    const std::int32_t users = hub ? hub->users().value_or(0) : 0;
    const std::int32_t maxUsers = hub ? hub->maxUsers().value_or(30) : 30;
    tlog("[Application checkHub:complete:] There are %d streams already", users);
    if (users < maxUsers) {
        complete(true);
        return;
    }
    showNotice("MESSAGEBOX_HUBFULL_MESSAGE", "MESSAGEBOX_HUBFULL_TITLE", "MESSAGEBOX_HUBFULL_BUTTON_OK", true,
               [complete = std::move(complete)] { complete(false); });
}

void Application::startRoad(const json& argument, const DiscoveredHubPtr& hub)
{
    (void)hub;
    if (settings()->SETTING_disableNotifications) turnDoNotDisturbOn();
    updateAppStatus();
    const std::string key = argument["key"].get<std::string>();
    dispatch::globalQueue().async([this, key, argument] {
        if (const SessionOpening opening = openSessionAndWait(key); opening != SessionOpening::Opened) {
            dispatch::mainQueue().async([this, opening] { sessionDidNotOpen(opening); });
            return;
        }
        requestToStartSession([this, argument](bool admitted) {
            if (!admitted) {
                // The hub would not start a session: join the one it has instead.
                if (wamp::WampClientPtr client = wampClient(); client && client->isConnected()) disconnectOwn(client);
                dispatch::mainQueue().async([this, argument] {
                    _openerRunning = false;
                    if (_deps.stopFileLogging) _deps.stopFileLogging();
                    turnDoNotDisturbOff();
                    joinSessionAction(argument);
                });
                return;
            }
            getStatusOfTheHub([this](bool ok) {
                if (ok) sessionStartSteps(SessionKind::Start);
                else abandonSession("No status after admission");
            });
        });
    });
}

void Application::joinRoad(const json& argument, const DiscoveredHubPtr& hub)
{
    if (settings()->SETTING_disableNotifications) turnDoNotDisturbOn();
    updateAppStatus();
    const std::string key = argument["key"].get<std::string>();

    if (!hub->auth().value_or(false)) {
        dispatch::globalQueue().async([this, key] {
            if (const SessionOpening opening = openSessionAndWait(key); opening != SessionOpening::Opened) {
                dispatch::mainQueue().async([this, opening] { sessionDidNotOpen(opening); });
                return;
            }
            tlog("[Application joinSessionAction:] Calling zvrnet.message.client_connect");
            const std::string name = settings()->SETTING_displayName;
            callHub(hub::procedure::ClientConnect, hub::clientConnectWithoutCode(name),
                    [this](const wamp::CallResult& result) {
                        if (!result.ok) {
                            abandonSession("Admission failed");
                            return;
                        }
                        const Admission admission = readAdmission(result);
                        tlog("[Application joinSessionAction:] client_connect: %d", admission.connected);
                        if (admission.connected != 0) {
                            getStatusOfTheHub([this](bool ok) {
                                if (ok) sessionStartSteps(SessionKind::JoinWithoutCode);
                                else abandonSession("No status after admission");
                            });
                            return;
                        }
                        abandonSession("Not admitted");
                        if (admission.maxUsersReached) showHubFullNotice({});
                    });
        });
        return;
    }

    // The room asks for its code: the main popover takes it, and every code typed is checked by
    // opening a session of its own.
    _isWaitingForPin = true;
    auto entry = std::make_shared<CodeEntry>();
    _codeEntry = entry;
    if (_deps.ui) {
        _deps.ui->setHeaderSearchFieldHidden(true);
        _deps.ui->setHeaderTitle("");
        _deps.ui->forRoomNameAskPin(
            hub->room().value_or(""), key,
            [this, key, entry](std::int32_t code, std::function<void(std::int32_t)> callback) {
                checkSessionCode(
                    code, key,
                    [callback = std::move(callback)](std::int32_t accepted) {
                        dispatch::mainQueue().async([callback, accepted] { callback(accepted); });
                    },
                    entry);
            },
            [this, entry](std::int32_t code) {
                _isWaitingForPin = false;
                if (_deps.ui) {
                    _deps.ui->setHeaderTitle("");
                    _deps.ui->setHeaderCancelIconHidden(false);
                }
                _code = code;
                if (code == 0) {
                    // A check still running may admit us later: its admission is left then, unless
                    // this cancel already leaves that session.
                    entry->cancelled = true;
                    wamp::WampClientPtr client = wampClient();
                    {
                        std::lock_guard lock(entry->mutex);
                        if (client && client->isConnected()) entry->leftByCancel = client;
                        // A session still opening must not open for an entry nobody waits for.
                        else if (client) disconnectOwn(client);
                    }
                    // Leaving the code check's session is a leave like any other: a Quit meanwhile
                    // waits for it rather than leaving the same session a second time, and a leave
                    // already under way ends this session itself.
                    const bool ours = enterLeave([this] {
                        dispatch::mainQueue().async([this] { abandonSession("Code entry cancelled"); });
                    });
                    if (ours) clientDisconnect(client, [this] { finishLeave(); });
                    return;
                }
                dispatch::globalQueue().async([this] {
                    getStatusOfTheHub([this](bool ok) {
                        if (ok) sessionStartSteps(SessionKind::JoinWithCode);
                        else abandonSession("No status after admission");
                    });
                });
            });
    }
    updateAppStatus();
}

void Application::checkSessionCode(std::int32_t code, const std::string& hubKey, std::function<void(std::int32_t)> callback)
{
    checkSessionCode(code, hubKey, std::move(callback), nullptr);
}

void Application::checkSessionCode(std::int32_t code, const std::string& hubKey, std::function<void(std::int32_t)> callback,
                                   std::shared_ptr<CodeEntry> entry)
{
    dispatch::globalQueue().async([this, code, hubKey, callback = std::move(callback), entry] {
        const SessionOpening opening = openSessionAndWait(hubKey);
        if (opening == SessionOpening::CertificateRefused) {
            // No code opens this hub's session: the entry ends as its cancel ends it, and the
            // person learns why instead of typing the right code again.
            tlog("[Application checkSessionCode:withHubKey:callback:] The hub's certificate is not trusted, ending the code entry");
            dispatch::mainQueue().async([this] {
                if (_deps.ui) _deps.ui->cancelCodeEntry();
                showHubNotTrustedNotice();
            });
            return;
        }
        if (opening != SessionOpening::Opened) {
            // Without a session the code cannot be checked; the popover asks again.
            callback(0);
            return;
        }
        wamp::WampClientPtr client = wampClient();
        if (entry && entry->cancelled) {
            tlog("[Application checkSessionCode:withHubKey:callback:] Code entry cancelled, not checking");
            if (client) disconnectOwn(client);
            return;
        }
        tlog("[Application checkSessionCode:withHubKey:callback:] Calling zvrnet.message.client_connect");
        const std::string name = settings()->SETTING_displayName;
        callHub(hub::procedure::ClientConnect, hub::clientConnectWithCode(code, name),
                [this, callback, entry, client](const wamp::CallResult& result) {
                    if (!result.ok) {
                        callback(0);
                        return;
                    }
                    const Admission admission = readAdmission(result);
                    tlog("[Application checkSessionCode:withHubKey:callback:] client_connect: %d", admission.connected);
                    if (admission.connected != 0 && entry && entry->cancelled) {
                        // The user called the entry off while the hub was deciding: no join.
                        tlog("[Application checkSessionCode:withHubKey:callback:] Admitted after the cancel, leaving");
                        leaveAdmission(client, entry);
                        return;
                    }
                    if (admission.connected != 0) {
                        callback(admission.code);
                    } else if (admission.maxUsersReached) {
                        showHubFullNotice([callback] { callback(0); });
                    } else {
                        callback(0);
                    }
                });
    });
}

void Application::leaveAdmission(const wamp::WampClientPtr& client, const std::shared_ptr<CodeEntry>& entry)
{
    {
        std::lock_guard lock(entry->mutex);
        if (!client || entry->leftByCancel == client) return;  // the cancel leaves this session itself
    }
    dispatch::globalQueue().async([this, client] {
        if (client->isConnected()) {
            auto answered = std::make_shared<dispatch::Semaphore>();
            client->call(hub::procedure::ClientDisconnect, json::array(), [answered](const wamp::CallResult&) { answered->signal(); });
            if (!answered->wait(timeouts().clientDisconnect)) tlog("[Application leaveAdmission] SEMAPHORE WAIT TIMEOUT");
        }
        disconnectOwn(client);
    });
}

void Application::requestToStartSession(std::function<void(bool)> callback)
{
    tlog("[Application requestToStartSession:] Calling zvrnet.message.client_connect");
    const auto [reservedEnabled, reservedCode] = reservedRoomPreference();
    const int code = reservedEnabled ? text::intValue(reservedCode) : 0;
    const std::string name = settings()->SETTING_displayName;
    callHub(hub::procedure::ClientConnect, hub::clientConnectStart(code, name),
            [this, callback = std::move(callback)](const wamp::CallResult& result) {
                if (!result.ok) {
                    tlog("[Application requestToStartSession:] zvrnet.message.client_connect -> error: %s",
                         result.error.c_str());
                    callback(false);
                    return;
                }
                const Admission admission = readAdmission(result);
                _code = admission.code;
                // The session code is a secret of the room: it never reaches the log.
                tlog("[Application requestToStartSession:] zvrnet.message.client_connect -> connected: %d, code: %s",
                     admission.connected, admission.code != 0 ? mask() : "0");
                callback(admission.connected != 0);
            });
}

void Application::getStatusOfTheHub(std::function<void(bool)> complete)
{
    tlog("[Application getStatusOfTheHub:] Calling zvrnet.message.get_status");
    callHub(hub::procedure::GetStatus, json::array(), [this, complete = std::move(complete)](const wamp::CallResult& result) {
        if (!result.ok) {
            if (complete) complete(false);
            return;
        }
        const json& status = hub::firstArgument(result.args).value();
        // The engine reads only the statuses it asked for or that the hub broadcast; this one may
        // name the stream key pair first (after admission), or anew (before a recovery restarts a
        // stream). It goes first, so streams that the status decisions start are built under it.
        if (MediaEngine* engine = _gathryHubController.load()) engine->applyStreamKeys(status);
        statusManagement(status);
        if (complete) complete(true);
    });
}

void Application::sessionStartSteps(SessionKind kind)
{
    const char* prefix = kind == SessionKind::Start ? "[Application startSessionAction:]" : "[Application joinSessionAction:]";
    std::shared_ptr<const AppSettings> s = settings();
    if (s->SETTING_disablePowerSaving) takePowerAssertion(prefix);
    bool hubAudio, somebodyPresents, hdmi;
    {
        std::lock_guard lock(_statusChangeLock);
        _clientRole = 1;
        _presenterRole = 2;
        _multicamRole = 0;
        hubAudio = _flags.FLAG_hubAudio;
        somebodyPresents = !_flags.FLAG_presenterSessionId.empty();
        hdmi = _flags.FLAG_HDMIPluggedIn;
    }
    if (_deps.setSessionInProgress) _deps.setSessionInProgress(true);
    if (hubAudio) startAudioOut();

    const bool presentAtOnce = (s->SETTING_connectionBehaviour == 1 || s->SETTING_connectionBehaviour == 2) &&
                               (kind == SessionKind::Start || (kind == SessionKind::JoinWithCode && !somebodyPresents));
    if (presentAtOnce) {
        dispatch::mainQueue().async([this] {
            presenterAction({{"action", "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION"}});
            if (_deps.ui) _deps.ui->closeMainPopover();
        });
    }
    if (kind != SessionKind::Start && somebodyPresents && !hdmi) openPresenterWindow(s->SETTING_startFullSize);

    statusManagement(json());
    if (_deps.stopDiscovery) _deps.stopDiscovery();
    _openerRunning = false;
}

bool Application::isReservedRoom(const DiscoveredHub& hub) const
{
    const auto [reservedEnabled, reservedCode] = reservedRoomPreference();
    return tessura::isReservedRoom(hub, reservedEnabled, reservedCode);
}

void Application::turnDoNotDisturbOn()
{
    if (_doNotDisturbSet.exchange(true)) return;
    _deps.doNotDisturb->turnOn();
}

void Application::turnDoNotDisturbOff()
{
    if (!_doNotDisturbSet.exchange(false)) return;
    _deps.doNotDisturb->turnOff();
}

}  // namespace tessura

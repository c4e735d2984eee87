// The hub session's life: opening it towards a hub, the hub accepting it, the heart beat and its
// watchdog, the hub or the network ending it, leaving it, and resetting the client to idle.
//
// Only the current client's callbacks count. A client we disconnect ourselves, or one whose
// opening timed out, stops being the current one at once, so whatever it reports later is
// ignored: its end is handled by the code that ended it (a reset never runs twice for one close),
// and a late WELCOME can neither wake a newer opener nor lend a stale session.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "common/HubProtocol.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

namespace tessura {

using nlohmann::json;

bool Application::isCurrentClient(const wamp::WampClient& client) const
{
    std::lock_guard lock(_sessionMutex);
    return _wamp.get() == &client;
}

void Application::disconnectOwn(const wamp::WampClientPtr& client)
{
    if (!client) return;
    {
        std::lock_guard lock(_sessionMutex);
        if (_wamp == client) _wamp.reset();
    }
    client->disconnect();
}

bool Application::wampConnected() const
{
    wamp::WampClientPtr client = wampClient();
    return client && client->isConnected();
}

std::string Application::ownSessionId() const
{
    wamp::WampClientPtr client = wampClient();
    return client ? client->sessionId() : std::string();
}

void Application::callHub(const std::string& procedure, const json& args, wamp::CallCompletion completion)
{
    wamp::WampClientPtr client = wampClient();
    if (!client || !client->isConnected()) {
        wamp::CallResult result;
        result.error = wamp::kErrorNotConnected;
        dispatch::mainQueue().async([completion = std::move(completion), result] { completion(result); });
        return;
    }
    client->call(procedure, args, std::move(completion));
}

void Application::switchHubUnlocked(const std::string& hubKey, std::uint64_t attempt)
{
    wamp::WampClientPtr old;
    DiscoveredHubPtr hub;
    {
        std::lock_guard lock(_sessionMutex);
        _hubKey = hubKey;
        auto it = _discoveredHubs.find(hubKey);
        _hub = it == _discoveredHubs.end() ? nullptr : it->second;
        hub = _hub;
        old = _wamp;
    }

    auto connectNew = [this, hub, attempt] {
        if (!hub || !_deps.makeWampClient) return;
        // The old session may answer (or fail its pending requests) after the opener gave up:
        // nobody waits for this session any more.
        if (attempt != 0 && _openAttempt.load() != attempt) {
            tlog("[Application switchHub] The opening was given up, not connecting");
            return;
        }
        wamp::WampClientDelegate delegate;
        delegate.sessionEstablished = [this](wamp::WampClient& client) { sessionEstablished(client); };
        delegate.sessionClosed = [this](wamp::WampClient& client, int code, const std::string& reason, const json& details) {
            sessionClosed(client, code, reason, details);
        };
        wamp::WampClientPtr client = _deps.makeWampClient(wamp::hubSessionUrl(hub->ip().value_or("")),
                                                          wamp::defaultSubprotocols(), hub->realm().value_or("ZVR"),
                                                          std::move(delegate));
        {
            std::lock_guard lock(_sessionMutex);
            _wamp = client;
        }
        client->connect();
    };

    if (old && old->isConnected()) {
        // The old session stops hearing the hub before it goes.
        old->unsubscribe(hub::topic::HeartBeat, [this, old, connectNew](bool, const std::string&) {
            old->unsubscribe(hub::topic::StatusChanged, [this, old, connectNew](bool, const std::string&) {
                disconnectOwn(old);
                connectNew();
            });
        });
    } else {
        if (old) disconnectOwn(old);
        connectNew();
    }
}

Application::SessionOpening Application::openSessionAndWait(const std::string& hubKey)
{
    dispatch::assertNotMainThread("Application openSessionAndWait");
    _wampSessionCondition.lock();
    _wampSessionEstabilished = false;
    _wampSessionCertificateRefused = false;
    // The switch runs without the lock: closing the old client may need the main thread, which
    // takes this lock when a session is established. Only the current client can set the flag.
    _wampSessionCondition.unlock();
    const std::uint64_t attempt = ++_openAttempt;
    switchHubUnlocked(hubKey, attempt);
    _wampSessionCondition.lock();
    while (!_wampSessionEstabilished) {
        const bool refused = _wampSessionCertificateRefused;
        if (refused || !_wampSessionCondition.waitFor(timeouts().sessionOpen)) {
            _wampSessionCondition.unlock();
            tlog(refused ? "[Application openSession] The hub's certificate was refused"
                         : "[Application openSession] Session did not open in time");
            // A switch still waiting for the old session must not connect any more.
            std::uint64_t expected = attempt;
            _openAttempt.compare_exchange_strong(expected, attempt + 1);
            wamp::WampClientPtr stale;
            {
                std::lock_guard lock(_sessionMutex);
                _hubKey.clear();
                _hub.reset();
                stale = _wamp;
            }
            // Nothing will admit this client any more: close it so that it cannot open later.
            disconnectOwn(stale);
            return refused ? SessionOpening::CertificateRefused : SessionOpening::TimedOut;
        }
    }
    _wampSessionCondition.unlock();
    return SessionOpening::Opened;
}

void Application::sessionEstablished(wamp::WampClient& client)
{
    if (!isCurrentClient(client)) {
        tlog("[Application sessionEstablished] Ignoring a session that is no longer wanted");
        return;
    }
    tlog("[Application sessionEstablished] Session %s established", client.sessionId().c_str());
    _skipExitDialog = false;
    wamp::WampClientPtr shared = client.shared_from_this();
    if (MediaEngine* engine = _gathryHubController.load()) engine->setWamp(shared);

    client.subscribe(
        hub::topic::HeartBeat, [this](const wamp::Event&) { heartBeat(); }, [](bool, const std::string&) {});
    client.subscribe(
        hub::topic::StatusChanged, [this](const wamp::Event& event) { statusManagement(hub::firstArgument(event.args).value()); },
        [](bool, const std::string&) {});

    _wampSessionCondition.lock();
    _wampSessionEstabilished = true;
    _wampSessionCondition.broadcast();
    _wampSessionCondition.unlock();

    _deps.notificationCenter->post(notes::SessionStatusChanged);
}

void Application::heartBeat()
{
    if (wamp::WampClientPtr client = wampClient(); client && client->isConnected())
        client->publish(hub::topic::HeartBeatResponse, json::array(), json::object(), json{{"exclude_me", true}},
                        [](bool, const std::string&) {});
    // The watchdog is armed by the first heart beat: a hub that never sends one is never timed out.
    _heartBeatTimer->rearm(timeouts().heartBeat);
}

void Application::cancelHeartBeatTimeout()
{
    _heartBeatTimer->cancel();
}

void Application::heartBeatTimeout()
{
    tlog("[Application heartBeatTimeout]");
    resetInitialStatus();
}

void Application::sessionClosed(wamp::WampClient& client, int code, const std::string& reason, const json& details)
{
    if (!isCurrentClient(client)) {
        tlog("[Application sessionClosed] Session closed by us (%s)", reason.c_str());
        return;
    }
    tlog("[Application sessionClosed] Session closed: code %d, reason %s", code, reason.c_str());
    if (wamp::certificateRefused(code, details)) {
        // Only a session still opening meets the certificate: its opener need not wait any longer.
        _wampSessionCondition.lock();
        _wampSessionCertificateRefused = true;
        _wampSessionCondition.broadcast();
        _wampSessionCondition.unlock();
    }
    const std::int32_t clientRole = this->clientRole();
    dispatch::mainQueue().async([this] {
        if (_deps.ui) _deps.ui->endModalSession();
    });

    auto enableStatusItem = [this] {
        if (_deps.ui) _deps.ui->setStatusItemEnabled(true);
    };
    // A notice telling why the session ended shows once the reset has closed the session's
    // windows, or that close would take the notice with it. The status item stays disabled until
    // the notice is answered.
    auto noticeAfterReset = [this, clientRole](std::function<void()> notice) {
        auto show = [this, notice = std::move(notice)] {
            if (_deps.ui) _deps.ui->setStatusItemEnabled(false);
            notice();
        };
        if (clientRole != 0) resetInitialStatus(std::move(show));
        else dispatch::mainQueue().async(std::move(show));
    };
    if (reason == hub::closing::Maintenance) {
        tlog("[Application sessionClosed] Hub in maintenance");
        dispatch::mainQueue().async([this] {
            if (_deps.ui) _deps.ui->setStatusItemEnabled(false);
        });
        const bool changingConf = hub::Reading(details)["message"].asString() == hub::closing::ChangingConf;
        noticeAfterReset([this, changingConf, enableStatusItem] {
            showNotice(changingConf ? "MESSAGEBOX_UNABLETOCONNECT_MESSAGE" : "MESSAGEBOX_SESSIONENDED_MESSAGE",
                       "MESSAGEBOX_HUBINMAINTENANCE_TITLE", "MESSAGEBOX_HUBINMAINTENANCE_BUTTON_OK", false,
                       enableStatusItem);
        });
    } else if (reason == hub::closing::PresenterEnded) {
        tlog("[Application sessionClosed] Session ended by the presenter");
        if (_skipExitDialog.exchange(true)) return;
        dispatch::mainQueue().async([this] {
            if (_deps.ui) _deps.ui->setStatusItemEnabled(false);
        });
        noticeAfterReset([this, enableStatusItem] {
            showNotice("MESSAGEBOX_FORCEDDISCONNECTIONBYPRESENTER_MESSAGE",
                       "MESSAGEBOX_FORCEDDISCONNECTIONBYPRESENTER_TITLE",
                       "MESSAGEBOX_FORCEDDISCONNECTIONBYPRESENTER_BUTTON_OK", false, enableStatusItem);
        });
    } else {
        tlog("[Application sessionClosed] Reason: %s", reason.c_str());
        if (clientRole != 0) resetInitialStatus();
    }
    // No reconnection is ever attempted.
}

bool Application::enterLeave(std::function<void()> completion)
{
    std::lock_guard lock(_leaveMutex);
    if (completion) _leaveWaiters.push_back(std::move(completion));
    if (_leaving) return false;
    _leaving = true;
    return true;
}

bool Application::isLeaving() const
{
    std::lock_guard lock(_leaveMutex);
    return _leaving;
}

void Application::leaveSession(std::function<void()> completion)
{
    // One leave at a time: a Disconnect or Quit during a leave waits for it instead of sending a
    // second client_disconnect.
    if (!enterLeave(std::move(completion))) {
        tlog("[Application leaveSession:] A leave is under way, waiting for it");
        return;
    }
    // The leave ends the session open now and no other: no session can begin while it runs, and
    // whatever the client holds by the time the hub answers is not this leave's to close.
    wamp::WampClientPtr own = wampClient();
    {
        std::lock_guard lock(_statusChangeLock);
        _clientRole = 0;
        _clientRoleTransitionState = 1;
    }
    // Every row is disabled from the first moment of the leave.
    updateAppStatus();
    closePresenterWindow();
    stopAllStreams([this, own] {
        updateAppStatus();
        clientDisconnect(own, [this] {
            if (_deps.stopFileLogging) _deps.stopFileLogging();
            {
                std::lock_guard lock(_sessionMutex);
                _hub.reset();
            }
            {
                std::lock_guard lock(_statusChangeLock);
                _clientRoleTransitionState = 0;
            }
            updateAppStatus();
            finishLeave();
        });
    });
}

void Application::finishLeave()
{
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(_leaveMutex);
        waiters.swap(_leaveWaiters);
        _leaving = false;
    }
    for (auto& waiter : waiters) waiter();
}

void Application::clientDisconnect(wamp::WampClientPtr client, std::function<void()> completion)
{
    dispatch::globalQueue().async([this, client = std::move(client), completion = std::move(completion)]() mutable {
        if (!client || !client->isConnected()) {
            disconnectDoneSteps(std::move(completion));
            return;
        }
        tlog("[Application clientDisconnect] Calling zvrnet.message.client_disconnect");
        // Whichever comes first, the hub's answer or the end of the wait, finishes the leave; an
        // answer that comes later only signals a semaphore nobody waits for.
        auto answered = std::make_shared<dispatch::Semaphore>();
        client->call(hub::procedure::ClientDisconnect, json::array(), [answered](const wamp::CallResult&) { answered->signal(); });
        if (answered->wait(timeouts().clientDisconnect)) tlog("[Application clientDisconnect] Disconnected");
        else tlog("[Application clientDisconnect] SEMAPHORE WAIT TIMEOUT");
        disconnectOwn(client);
        disconnectDoneSteps(std::move(completion));
    });
}

void Application::disconnectDoneSteps(std::function<void()> completion)
{
    {
        std::lock_guard lock(_statusChangeLock);
        _clientRole = _presenterRole = _multicamRole = 0;
    }
    if (_deps.setSessionInProgress) _deps.setSessionInProgress(false);
    cancelHeartBeatTimeout();
    rearmInitialDiscoveryTimer([this] { updateAppStatus(); });
    if (_deps.startDiscovery) dispatch::mainQueue().async(_deps.startDiscovery);
    releaseSessionResources();
    if (completion) completion();
}

void Application::rearmInitialDiscoveryTimer(std::function<void()> target)
{
    dispatch::mainQueue().async([this, target = std::move(target)] {
        if (_initialDiscoveryTimer && _initialDiscoveryTimer->isValid()) {
            _initialDiscoveryTimer->cancel();
            _initialDiscoveryTimer = dispatch::Timer::after(timeouts().noHubTimer, target);
        }
    });
}

void Application::resetInitialStatus(std::function<void()> afterWindowsClosed)
{
    tlog("[Application resetInitialStatus]");
    cancelHeartBeatTimeout();
    clearAllWarnings();
    dispatch::mainQueue().async([this] {
        setDiscoveredHubs({});
        if (_deps.ui) _deps.ui->setHubItems({});
    });
    stopAllStreams([this, afterWindowsClosed = std::move(afterWindowsClosed)] {
        wamp::WampClientPtr client = wampClient();
        if (client && client->isConnected()) disconnectOwn(client);
        releaseSessionResources();
        {
            std::lock_guard lock(_statusChangeLock);
            _clientRole = _presenterRole = _multicamRole = 0;
        }
        dispatch::mainQueue().async([this, afterWindowsClosed] {
            if (_deps.ui) {
                _deps.ui->setStatusItemEnabled(true);
                closePresenterWindow();
                _deps.ui->closeSessionWindows();
            }
            if (afterWindowsClosed) afterWindowsClosed();
        });
        {
            std::lock_guard lock(_sessionMutex);
            _hubKey.clear();
            _hub.reset();
        }
        if (_deps.setSessionInProgress) _deps.setSessionInProgress(false);
        rearmInitialDiscoveryTimer([this] { noHubsFound(); });
        updateAppStatus();
        if (_deps.stopFileLogging) _deps.stopFileLogging();
        if (_deps.startDiscovery) dispatch::mainQueue().async(_deps.startDiscovery);
    });
}

}  // namespace tessura

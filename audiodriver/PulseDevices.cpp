/*
 * Loads three modules into a PulseAudio server, watches the speaker sink's volume and unloads the
 * modules at the end. One threaded main loop carries it all: its lock guards Impl's state, the
 * callbacks run on its thread, and the calling thread sleeps in wait until a callback signals it.
 * make connects, clears modules left by dead drivers, loads its own, subscribes to sink events and
 * only then asks for the speaker's first volume. After that event and sinkInfo keep the level up
 * to date, and stateChanged notices the loss of the server. make and the destructor must run
 * outside the loop's thread, since they lock it and wait on it.
 */
#include "audiodriver/PulseDevices.h"

#include "media/AudioBridgeFormat.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace tessura::audiodriver {

namespace {

// The words of a module's arguments, quotes taken off ("sink_properties=\"a=b c='d e'\"" gives
// sink_properties=a=b, c=d and e: enough to find the names and the owner).
std::vector<std::string> words(const std::string& arguments)
{
    std::vector<std::string> out;
    std::istringstream in(arguments);
    std::string word;
    // Splitting takes no notice of quotes, so a description such as 'Tessura room sound' falls
    // into three words. The names and the owner hold no spaces and stay whole.
    while (in >> word) {
        std::erase_if(word, [](char c) { return c == '"' || c == '\''; });
        out.push_back(word);
    }
    return out;
}

// Gives 0 when no word carries the property or no digits follow it; callers take 0 as "no owner".
unsigned ownerOf(const std::string& arguments)
{
    const std::string key = std::string(kOwnerProperty) + "=";
    for (const std::string& w : words(arguments))
        if (w.starts_with(key)) return static_cast<unsigned>(std::strtoul(w.c_str() + key.size(), nullptr, 10));
    return 0;
}

// Whole words are compared, not parts of them: "tessura" is also the start of the feed's name, and
// a foreign sink whose name merely begins the same way must not be unloaded.
bool isOurs(const std::string& module, const std::string& arguments)
{
    for (const std::string& w : words(arguments)) {
        if (module == "module-null-sink" &&
            (w == std::string("sink_name=") + kSpeakerSinkName || w == std::string("sink_name=") + kMicrophoneFeedSinkName))
            return true;
        if (module == "module-remap-source" && w == std::string("source_name=") + kMicrophoneSourceName) return true;
    }
    return false;
}

// A driver other than this one runs as that process (a killed one that nobody reaped yet does not).
bool anotherDriverRunsAs(unsigned pid)
{
    // Our own number counts as no other driver, so modules that carry it are treated as left over
    // and removed.
    if (pid == 0 || pid == static_cast<unsigned>(::getpid())) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The text reads like "4321 (tessura-audio-d) S 1 ...": the parentheses are at 5 and 21 and
    // the state letter at 23. The last ')' is sought because a program's name may contain one
    // itself. A process that is gone has no file, so the text is empty and the answer is false.
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    if (state == 'Z' || state == 'X') return false;
    // The kernel keeps the first 15 characters of a program's name.
    const std::string name = text.substr(open + 1, close - open - 1);
    // The name is compared because process numbers are used again: a shell that now has a dead
    // driver's number must not keep its devices alive. An empty name would be a prefix of
    // anything, hence the first test.
    return !name.empty() && std::string("tessura-audio-driver").starts_with(name);
}

}  // namespace

struct PulseDevices::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // In the order of loading, which the destructor walks backwards.
    std::vector<std::uint32_t> modules;
    // Stays invalid until sinkInfo has answered once; until then event ignores every sink.
    std::uint32_t speakerIndex = PA_INVALID_INDEX;
    Callbacks callbacks;
    // Null until the constructor sets it and again from the start of the destructor; callbacks
    // report nothing while it is null.
    PulseDevices* owner = nullptr;
    // Tells a lost connection from one that never came about, which make reports as NoServer.
    bool wasReady = false;
    bool lost = false;

    ~Impl()
    {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
            // Newest first: the remapped source before the sink it reads.
            for (auto it = modules.rbegin(); it != modules.rend(); ++it) wait(pa_context_unload_module(context, *it, &success, this));
        }
        if (context) {
            // Taken off first, because disconnecting changes the state and would otherwise call
            // stateChanged.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // Stopping waits for the loop's thread to finish, and that thread needs the lock to get
        // there.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // The lock is held.
    void wait(pa_operation* op)
    {
        // A request that could not even be sent gives no operation, so there is nothing to wait
        // for.
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    static void success(pa_context*, int, void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); }

    static void stateChanged(pa_context* context, void* data)
    {
        auto* impl = static_cast<Impl*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) impl->wasReady = true;
        if (impl->wasReady && !PA_CONTEXT_IS_GOOD(state) && !impl->lost) {
            impl->lost = true;
            if (impl->owner && impl->callbacks.onLost) impl->callbacks.onLost();
        }
        // Wakes make while it connects, and also wait when the connection breaks: its operation is
        // then cancelled and its own callback never comes.
        pa_threaded_mainloop_signal(impl->loop, 0);
    }

    struct Load {
        Impl* impl;
        std::uint32_t index = PA_INVALID_INDEX;
    };
    static void loaded(pa_context*, std::uint32_t index, void* data)
    {
        auto* load = static_cast<Load*>(data);
        load->index = index;
        pa_threaded_mainloop_signal(load->impl->loop, 0);
    }

    // Called with the lock held. The index starts as invalid, so a request that is refused,
    // cancelled or never sent counts as a failure too. The callback writes into a local variable,
    // which is why wait has to end before this returns.
    bool loadModule(const char* name, const std::string& arguments)
    {
        Load load{this};
        wait(pa_context_load_module(context, name, arguments.c_str(), &loaded, &load));
        if (load.index == PA_INVALID_INDEX) {
            std::fprintf(stderr, "tessura-audio-driver: %s %s could not be loaded: %s\n", name, arguments.c_str(),
                         pa_strerror(pa_context_errno(context)));
            return false;
        }
        modules.push_back(load.index);
        return true;
    }

    struct Found {
        Impl* impl;
        std::vector<std::uint32_t> stale;  // our devices' modules left by drivers that are gone
        unsigned runningOwner = 0;         // a driver that still runs and owns devices
    };
    // Runs once for each module and a last time with eol set; only that last call wakes the
    // waiting thread.
    static void moduleInfo(pa_context*, const pa_module_info* info, int eol, void* data)
    {
        auto* found = static_cast<Found*>(data);
        if (eol || !info) {
            pa_threaded_mainloop_signal(found->impl->loop, 0);
            return;
        }
        const std::string arguments = info->argument ? info->argument : "";
        if (!info->name || !isOurs(info->name, arguments)) return;
        const unsigned pid = ownerOf(arguments);
        if (anotherDriverRunsAs(pid)) found->runningOwner = pid;
        else found->stale.push_back(info->index);
    }

    // Removes the devices of earlier runs; false when a driver that runs owns some.
    bool removeStaleDevices()
    {
        // The whole list is gathered before anything is unloaded, so one running owner is enough
        // to leave all the devices alone.
        Found found{this, {}, 0};
        wait(pa_context_get_module_info_list(context, &moduleInfo, &found));
        if (found.runningOwner != 0) {
            std::fprintf(stderr, "tessura-audio-driver: another driver runs (process %u) and owns the devices\n",
                         found.runningOwner);
            return false;
        }
        if (found.stale.empty()) return true;
        std::fprintf(stderr, "tessura-audio-driver: removing %zu devices left by an earlier run\n", found.stale.size());
        // Newest first, as at our own end: a remapped source before the sink it reads.
        std::sort(found.stale.rbegin(), found.stale.rend());
        for (std::uint32_t index : found.stale) wait(pa_context_unload_module(context, index, &success, this));
        return true;
    }

    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* impl = static_cast<Impl*>(data);
        if (eol || !info) {
            pa_threaded_mainloop_signal(impl->loop, 0);
            return;
        }
        impl->speakerIndex = info->index;
        // The sink's volume is a software volume on the server's cubic scale: 50 % is -18 dB.
        const double volume = info->mute ? 0.0 : pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume));
        const std::uint8_t level = media::audiobridge::levelForVolume(volume);
        // onLevel is called only when the level differs from the stored one, so a first answer
        // equal to the initial value passes silently; that is why the caller also reads level()
        // after make.
        if (impl->owner && impl->owner->_level.exchange(level) != level && impl->callbacks.onLevel)
            impl->callbacks.onLevel(level);
    }

    static void event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data)
    {
        auto* impl = static_cast<Impl*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
        if (index != impl->speakerIndex) return;
        // This runs on the loop's own thread, where waiting would block the answer itself. Giving
        // up the reference does not cancel the request; sinkInfo comes later.
        if (pa_operation* op = pa_context_get_sink_info_by_index(context, index, &sinkInfo, impl)) pa_operation_unref(op);
    }
};

PulseDevices::PulseDevices(std::unique_ptr<Impl> impl) : _impl(std::move(impl))
{
    // The loop already runs and its callbacks read owner, hence the lock.
    pa_threaded_mainloop_lock(_impl->loop);
    _impl->owner = this;
    pa_threaded_mainloop_unlock(_impl->loop);
}

PulseDevices::~PulseDevices()
{
    // Impl's end still waits on the loop, so callbacks can run while this object's members, _level
    // among them, are already gone. Clearing owner first keeps them away from it.
    if (_impl && _impl->loop) {
        pa_threaded_mainloop_lock(_impl->loop);
        _impl->owner = nullptr;
        pa_threaded_mainloop_unlock(_impl->loop);
    }
}

std::unique_ptr<PulseDevices> PulseDevices::make(Callbacks callbacks, Outcome& outcome)
{
    outcome = Outcome::Failed;
    auto impl = std::make_unique<Impl>();
    impl->callbacks = std::move(callbacks);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return nullptr;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tessura audio driver");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tessura-audio-driver");
    impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), "tessura-audio-driver", props);
    pa_proplist_free(props);
    if (!impl->context) return nullptr;
    pa_context_set_state_callback(impl->context, &Impl::stateChanged, impl.get());
    // Held from before the start of the loop, so that no state change slips by between a look at
    // the state and the wait. Each early return below unlocks first, because Impl's destructor
    // locks and stops the loop itself.
    pa_threaded_mainloop_lock(impl->loop);
    // A sound server that is not there is waited for, not started by us.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(impl->loop) < 0) {
        outcome = Outcome::NoServer;
        pa_threaded_mainloop_unlock(impl->loop);
        return nullptr;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(impl->context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            outcome = Outcome::NoServer;
            pa_threaded_mainloop_unlock(impl->loop);
            return nullptr;
        }
        pa_threaded_mainloop_wait(impl->loop);
    }
    if (!impl->removeStaleDevices()) {
        outcome = Outcome::AnotherDriverRuns;
        pa_threaded_mainloop_unlock(impl->loop);
        return nullptr;
    }
    // Read back by ownerOf in a later run, so it must remain a single word without spaces.
    const std::string owner = std::string(kOwnerProperty) + "=" + std::to_string(::getpid());
    // The speaker's monitor leaves the sink's volume and mute out: the client applies the level.
    const std::string speaker = std::string("sink_name=") + kSpeakerSinkName +
                                " sink_properties=\"device.description=Tessura monitor.channel-volumes=false " + owner +
                                "\" channels=2";
    const std::string feed = std::string("sink_name=") + kMicrophoneFeedSinkName +
                             " sink_properties=\"device.description='Tessura room sound' " + owner + "\" channels=2";
    const std::string microphone = std::string("master=") + kMicrophoneFeedSinkName + ".monitor source_name=" +
                                   kMicrophoneSourceName + " source_properties=\"device.description='Tessura Microphone' " +
                                   owner + "\" channels=2";
    // The order matters: the remapped source names the feed's monitor as its master, so the feed
    // must exist first. The first failure skips the rest.
    bool made = impl->loadModule("module-null-sink", speaker) && impl->loadModule("module-null-sink", feed) &&
                impl->loadModule("module-remap-source", microphone);
    if (made) {
        // Subscribed before the first volume is asked for: a change in between is ignored by
        // event, but the answer to that later question already contains it.
        pa_context_set_subscribe_callback(impl->context, &Impl::event, impl.get());
        impl->wait(pa_context_subscribe(impl->context, PA_SUBSCRIPTION_MASK_SINK, &Impl::success, impl.get()));
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!made) return nullptr;  // Impl's end removes what was made

    std::unique_ptr<PulseDevices> devices(new PulseDevices(std::move(impl)));
    Impl* i = devices->_impl.get();
    pa_threaded_mainloop_lock(i->loop);
    i->wait(pa_context_get_sink_info_by_name(i->context, kSpeakerSinkName, &Impl::sinkInfo, i));
    // Lost while being made: said at once.
    const bool lost = i->lost;
    pa_threaded_mainloop_unlock(i->loop);
    if (lost && i->callbacks.onLost) i->callbacks.onLost();
    outcome = Outcome::Made;
    return devices;
}

}  // namespace tessura::audiodriver

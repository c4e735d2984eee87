#include "audiodriver/PulseDevices.h"

#include "media/AudioBridgeFormat.h"

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <vector>

namespace tessura::audiodriver {

struct PulseDevices::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::vector<std::uint32_t> modules;
    std::uint32_t speakerIndex = PA_INVALID_INDEX;
    std::function<void(std::uint8_t)> onLevel;
    PulseDevices* owner = nullptr;

    ~Impl()
    {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
            // Newest first: the remapped source before the sink it reads.
            for (auto it = modules.rbegin(); it != modules.rend(); ++it) wait(pa_context_unload_module(context, *it, &success, this));
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // The lock is held.
    void wait(pa_operation* op)
    {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    static void success(pa_context*, int, void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); }

    static void stateChanged(pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); }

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

    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* impl = static_cast<Impl*>(data);
        if (eol || !info) {
            pa_threaded_mainloop_signal(impl->loop, 0);
            return;
        }
        impl->speakerIndex = info->index;
        const double volume =
            info->mute ? 0.0 : static_cast<double>(pa_cvolume_avg(&info->volume)) / static_cast<double>(PA_VOLUME_NORM);
        const std::uint8_t level = media::audiobridge::levelForVolume(volume);
        if (impl->owner && impl->owner->_level.exchange(level) != level && impl->onLevel) impl->onLevel(level);
    }

    static void event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data)
    {
        auto* impl = static_cast<Impl*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
        if (index != impl->speakerIndex) return;
        if (pa_operation* op = pa_context_get_sink_info_by_index(context, index, &sinkInfo, impl)) pa_operation_unref(op);
    }
};

PulseDevices::PulseDevices(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) { _impl->owner = this; }

PulseDevices::~PulseDevices()
{
    if (_impl && _impl->loop) {
        pa_threaded_mainloop_lock(_impl->loop);
        _impl->owner = nullptr;
        pa_threaded_mainloop_unlock(_impl->loop);
    }
}

std::unique_ptr<PulseDevices> PulseDevices::make(std::function<void(std::uint8_t level)> onLevel)
{
    auto impl = std::make_unique<Impl>();
    impl->onLevel = std::move(onLevel);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return nullptr;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tessura audio driver");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tessura-audio-driver");
    impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), "tessura-audio-driver", props);
    pa_proplist_free(props);
    if (!impl->context) return nullptr;
    pa_context_set_state_callback(impl->context, &Impl::stateChanged, impl.get());
    pa_threaded_mainloop_lock(impl->loop);
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
        pa_threaded_mainloop_start(impl->loop) < 0) {
        std::fprintf(stderr, "tessura-audio-driver: no sound server: %s\n", pa_strerror(pa_context_errno(impl->context)));
        pa_threaded_mainloop_unlock(impl->loop);
        return nullptr;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(impl->context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            std::fprintf(stderr, "tessura-audio-driver: no sound server: %s\n",
                         pa_strerror(pa_context_errno(impl->context)));
            pa_threaded_mainloop_unlock(impl->loop);
            return nullptr;
        }
        pa_threaded_mainloop_wait(impl->loop);
    }
    const std::string speaker = std::string("sink_name=") + kSpeakerSinkName +
                                " sink_properties=device.description=Tessura channels=2";
    const std::string feed = std::string("sink_name=") + kMicrophoneFeedSinkName +
                             " sink_properties=\"device.description='Tessura room sound'\" channels=2";
    const std::string microphone = std::string("master=") + kMicrophoneFeedSinkName + ".monitor source_name=" +
                                   kMicrophoneSourceName +
                                   " source_properties=\"device.description='Tessura Microphone'\" channels=2";
    bool made = impl->loadModule("module-null-sink", speaker) && impl->loadModule("module-null-sink", feed) &&
                impl->loadModule("module-remap-source", microphone);
    if (made) {
        pa_context_set_subscribe_callback(impl->context, &Impl::event, impl.get());
        impl->wait(pa_context_subscribe(impl->context, PA_SUBSCRIPTION_MASK_SINK, &Impl::success, impl.get()));
    }
    pa_threaded_mainloop_unlock(impl->loop);
    if (!made) return nullptr;  // Impl's end removes what was made

    std::unique_ptr<PulseDevices> devices(new PulseDevices(std::move(impl)));
    Impl* i = devices->_impl.get();
    pa_threaded_mainloop_lock(i->loop);
    i->wait(pa_context_get_sink_info_by_name(i->context, kSpeakerSinkName, &Impl::sinkInfo, i));
    pa_threaded_mainloop_unlock(i->loop);
    return devices;
}

}  // namespace tessura::audiodriver

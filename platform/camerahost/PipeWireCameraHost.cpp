#include "platform/camerahost/PipeWireCameraHost.h"

#include "platform/log/Log.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tessura::camerahost {

namespace {
constexpr int kStride = kPublishedWidth * 4;
constexpr size_t kFrameBytes = static_cast<size_t>(kStride) * kPublishedHeight;
}  // namespace

struct PipeWireCameraHost::Impl {
    CameraHostDelegate delegate;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_source* frameEvent = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    std::atomic<bool> published{false};

    // Loop thread only.
    bool streaming = false;
    std::map<std::uint32_t, std::uint32_t> linkOutputs;  // link id -> output node id
    int consumers = 0;

    mutable std::mutex frameMutex;
    std::vector<std::uint8_t> staging = std::vector<std::uint8_t>(kFrameBytes);
    bool pending = false;
    bool haveFrame = false;
    Counters counters;

    void recountConsumers()
    {
        const std::uint32_t node = stream ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
        int count = 0;
        for (const auto& [link, output] : linkOutputs)
            if (output == node) ++count;
        if (count == consumers) return;
        consumers = count;
        tlog("[CameraHost PipeWire] consumers linked: %d", count);
        if (delegate.consumersChanged) delegate.consumersChanged(count);
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props)
    {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || !props) return;
        const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
        if (!output) return;
        self->linkOutputs[id] = static_cast<std::uint32_t>(std::strtoul(output, nullptr, 10));
        self->recountConsumers();
    }

    static void onGlobalRemove(void* data, std::uint32_t id)
    {
        auto* self = static_cast<Impl*>(data);
        if (self->linkOutputs.erase(id)) self->recountConsumers();
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_ERROR) tlog("[CameraHost PipeWire] stream error: %s", error ? error : "");
        if (state == PW_STREAM_STATE_STREAMING && !self->streaming) {
            self->streaming = true;
            tlogText("[CameraHost PipeWire] streaming");
            if (self->delegate.streamingStarted) self->delegate.streamingStarted();
        } else if (state != PW_STREAM_STATE_STREAMING && self->streaming) {
            self->streaming = false;
            tlogText("[CameraHost PipeWire] paused");
            if (self->delegate.streamingStopped) self->delegate.streamingStopped();
        }
        self->recountConsumers();
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(kFrameBytes)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kStride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        pw_stream_update_params(self->stream, params, 1);
    }

    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer) return;  // every buffer is with the consumers: this picture is skipped
        spa_data& plane = buffer->buffer->datas[0];
        if (plane.data && plane.maxsize >= kFrameBytes) {
            std::lock_guard lock(self->frameMutex);
            if (self->haveFrame) std::memcpy(plane.data, self->staging.data(), kFrameBytes);
            else std::memset(plane.data, 0, kFrameBytes);
            if (self->pending) ++self->counters.delivered;
            self->pending = false;
            plane.chunk->offset = 0;
            plane.chunk->size = kFrameBytes;
            plane.chunk->stride = kStride;
            plane.chunk->flags = 0;
        } else if (plane.chunk) {
            plane.chunk->size = 0;
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }

    static void onFrameEvent(void* data, std::uint64_t)
    {
        auto* self = static_cast<Impl*>(data);
        if (self->stream && self->streaming) pw_stream_trigger_process(self->stream);
    }

    static void onCoreError(void*, std::uint32_t id, int, int res, const char* message)
    {
        tlog("[CameraHost PipeWire] error on %u: %s (%s)", id, message ? message : "", spa_strerror(res));
    }

    void teardown()
    {
        if (loop) pw_thread_loop_lock(loop);
        if (frameEvent) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), frameEvent);
        frameEvent = nullptr;
        if (stream) {
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        if (loop) pw_thread_loop_unlock(loop);
        if (loop) pw_thread_loop_stop(loop);
        if (context) pw_context_destroy(context);
        context = nullptr;
        if (loop) pw_thread_loop_destroy(loop);
        loop = nullptr;
        streaming = false;
        linkOutputs.clear();
        consumers = 0;
    }
};

namespace {
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &PipeWireCameraHost::Impl::onGlobal;
    events.global_remove = &PipeWireCameraHost::Impl::onGlobalRemove;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireCameraHost::Impl::onStateChanged;
    events.param_changed = &PipeWireCameraHost::Impl::onParamChanged;
    events.process = &PipeWireCameraHost::Impl::onProcess;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireCameraHost::Impl::onCoreError;
    return events;
}();
}  // namespace

PipeWireCameraHost::PipeWireCameraHost() : _impl(std::make_unique<Impl>())
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

PipeWireCameraHost::~PipeWireCameraHost() { unpublish(); }

bool PipeWireCameraHost::publish(CameraHostDelegate delegate)
{
    unpublish();
    Impl& d = *_impl;
    d.delegate = std::move(delegate);
    d.loop = pw_thread_loop_new("camerahost", nullptr);
    if (!d.loop) return false;
    d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
    if (!d.context || pw_thread_loop_start(d.loop) != 0) {
        d.teardown();
        return false;
    }
    pw_thread_loop_lock(d.loop);
    d.core = pw_context_connect(d.context, nullptr, 0);
    if (!d.core) {
        pw_thread_loop_unlock(d.loop);
        tlogText("[CameraHost PipeWire] no PipeWire daemon to publish the camera on");
        d.teardown();
        return false;
    }
    pw_core_add_listener(d.core, &d.coreListener, &kCoreEvents, &d);
    d.registry = pw_core_get_registry(d.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(d.registry, &d.registryListener, &kRegistryEvents, &d);

    d.stream = pw_stream_new(d.core, kNodeName,
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                                               PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
                                               PW_KEY_NODE_NAME, kNodeName, PW_KEY_NODE_DESCRIPTION, kDescription,
                                               nullptr));
    pw_stream_add_listener(d.stream, &d.streamListener, &kStreamEvents, &d);

    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_BGRx;
    info.size = spa_rectangle{static_cast<std::uint32_t>(kPublishedWidth), static_cast<std::uint32_t>(kPublishedHeight)};
    info.framerate = spa_fraction{static_cast<std::uint32_t>(kFrameRate), 1};
    const spa_pod* params[1] = {spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int result = pw_stream_connect(d.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                         params, 1);
    d.frameEvent = pw_loop_add_event(pw_thread_loop_get_loop(d.loop), &Impl::onFrameEvent, &d);
    pw_thread_loop_unlock(d.loop);
    if (result < 0) {
        tlog("[CameraHost PipeWire] could not publish the camera: %s", spa_strerror(result));
        d.teardown();
        return false;
    }
    d.published = true;
    tlogText("[CameraHost PipeWire] camera \"Tessura\" published as node tessura-camera");
    return true;
}

void PipeWireCameraHost::unpublish()
{
    _impl->published = false;
    _impl->teardown();
}

void PipeWireCameraHost::sendFrame(const std::uint8_t* bgra, int width, int height)
{
    Impl& d = *_impl;
    {
        std::lock_guard lock(d.frameMutex);
        if (!scaleToPublished(bgra, width, height, d.staging.data())) return;
        ++d.counters.sent;
        if (d.pending) ++d.counters.replaced;
        d.pending = true;
        d.haveFrame = true;
    }
    if (d.published && d.loop && d.frameEvent) pw_loop_signal_event(pw_thread_loop_get_loop(d.loop), d.frameEvent);
}

PipeWireCameraHost::Counters PipeWireCameraHost::counters() const
{
    std::lock_guard lock(_impl->frameMutex);
    return _impl->counters;
}

}  // namespace tessura::camerahost

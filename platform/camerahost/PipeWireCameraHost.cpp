/*
 * Publishes a camera as a PipeWire video source and feeds it pictures. publish starts a loop
 * thread and connects the stream; sendFrame stores the newest picture and signals an event; on the
 * loop thread onFrameEvent decides whether a cycle is due, and onProcess converts the picture into
 * a stream buffer. What a consumer negotiated arrives through onParamChanged and steers both
 * steps. If the daemon goes away, a timer drops the connection and tries to publish again until it
 * succeeds or unpublish is called. The pending picture is shared between threads under frameMutex;
 * the connection is touched under the loop's lock or on its thread.
 */
#include "platform/camerahost/PipeWireCameraHost.h"

#include "platform/camerahost/PictureFormat.h"
#include "platform/log/Log.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessura::camerahost {

namespace {

spa_video_format spaFormat(PictureFormat format)
{
    switch (format) {
    case PictureFormat::I420: return SPA_VIDEO_FORMAT_I420;
    case PictureFormat::NV12: return SPA_VIDEO_FORMAT_NV12;
    case PictureFormat::YUY2: return SPA_VIDEO_FORMAT_YUY2;
    case PictureFormat::UYVY: return SPA_VIDEO_FORMAT_UYVY;
    case PictureFormat::BGRx: return SPA_VIDEO_FORMAT_BGRx;
    }
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

std::optional<PictureFormat> pictureFormat(std::uint32_t spa)
{
    for (PictureFormat format : kOfferedFormats)
        if (spaFormat(format) == spa) return format;
    return std::nullopt;
}

// Every format and size the camera offers, one EnumFormat each: the browsers list a camera's
// formats only from fixed formats and sizes, and take the highest of a list of rates.
std::vector<const spa_pod*> buildEnumFormats(spa_pod_builder& builder)
{
    // The params point into the builder's buffer, so that buffer must outlive their use. Five
    // formats by five sizes make 25 objects.
    std::vector<const spa_pod*> params;
    spa_fraction rates[std::size(kOfferedRates)];
    for (std::size_t i = 0; i < std::size(kOfferedRates); ++i)
        rates[i] = spa_fraction{static_cast<std::uint32_t>(kOfferedRates[i]), 1};
    for (PictureFormat format : kOfferedFormats) {
        for (PictureSize size : kOfferedSizes) {
            spa_pod_frame object, choice;
            spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
            const spa_rectangle rect{static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
            spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                                SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                                SPA_POD_Id(spaFormat(format)), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rect), 0);
            spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
            // In an Enum choice the first value is the default and the alternatives follow, so 30
            // is written twice: 30, 30, 15.
            spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
            spa_pod_builder_fraction(&builder, rates[0].num, rates[0].denom);  // the default
            for (const spa_fraction& rate : rates) spa_pod_builder_fraction(&builder, rate.num, rate.denom);
            spa_pod_builder_pop(&builder, &choice);
            // BGRx holds no YUV, so it gets no matrix or range. The others announce what
            // PictureConverter writes: BT.709 at 1280 x 720, BT.601 at 1024 x 576 and below.
            if (format != PictureFormat::BGRx) {
                const std::uint32_t matrix = pictureMatrix(size) == PictureMatrix::Bt709 ? SPA_VIDEO_COLOR_MATRIX_BT709
                                                                                         : SPA_VIDEO_COLOR_MATRIX_BT601;
                spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(matrix),
                                    SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), 0);
            }
            params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object)));
        }
    }
    return params;
}

// A monotonic clock does not jump when the wall clock is set, so the difference of two readings
// holds for the rate limit in onFrameEvent.
std::uint64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

struct Negotiated {
    PictureFormat format = PictureFormat::I420;
    PictureSize size;
    int rate = 30;
    PictureLayout layout;
};

}  // namespace

struct PipeWireCameraHost::Impl {
    CameraHostDelegate delegate;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_source* frameEvent = nullptr;
    spa_source* reconnectTimer = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    // Set near the end of publish, once loop and frameEvent exist, and cleared first in unpublish;
    // sendFrame tests it before it looks at either.
    std::atomic<bool> published{false};

    // Loop thread only.
    bool streaming = false;
    bool lost = false;  // the daemon went away; reconnecting
    // Links of all nodes are kept, not just the camera's: a link may be announced before the
    // stream knows its own node id, and the recount in onStateChanged can then still find it.
    std::map<std::uint32_t, std::uint32_t> linkOutputs;  // link id -> output node id
    int consumers = 0;
    std::optional<Negotiated> negotiated;
    PictureConverter converter;
    std::uint64_t lastCycleNs = 0;
    std::uint32_t sequence = 0;

    // The newest picture sent, until a cycle takes it.
    std::mutex frameMutex;
    // frameMutex covers these three fields together, so that a picture is never paired with
    // another one's width and height.
    Pixels pending;
    int pendingWidth = 0;
    int pendingHeight = 0;

    // Acts on changes only, so the delegate hears of each start and stop once, however often a
    // state is repeated.
    void setStreaming(bool on, bool quiet)
    {
        if (on == streaming) return;
        streaming = on;
        if (!quiet) tlogText(on ? "[CameraHost PipeWire] streaming" : "[CameraHost PipeWire] paused");
        if (on && delegate.streamingStarted) delegate.streamingStarted();
        if (!on && delegate.streamingStopped) delegate.streamingStopped();
    }

    void setConsumers(int count)
    {
        if (count == consumers) return;
        consumers = count;
        tlog("[CameraHost PipeWire] consumers linked: %d", count);
        if (delegate.consumersChanged) delegate.consumersChanged(count);
    }

    // Counts links whose output end is the stream's node: with node 31 and links from nodes 31, 31
    // and 55 the count is 2. Without a stream the node is SPA_ID_INVALID, which matches no real
    // link.
    void recountConsumers()
    {
        const std::uint32_t node = stream ? pw_stream_get_node_id(stream) : SPA_ID_INVALID;
        int count = 0;
        for (const auto& [link, output] : linkOutputs)
            if (output == node) ++count;
        setConsumers(count);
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
        // Ids of every kind of object come here; erase returns 0 for those that were no link.
        if (self->linkOutputs.erase(id)) self->recountConsumers();
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<Impl*>(data);
        // A daemon that went away is told once, by the core.
        if (self->lost) return;
        if (state == PW_STREAM_STATE_ERROR) tlog("[CameraHost PipeWire] stream error: %s", error ? error : "");
        self->setStreaming(state == PW_STREAM_STATE_STREAMING, false);
        self->recountConsumers();
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format) return;
        // Cleared first, so that a removed or unusable format stops onFrameEvent and onProcess
        // rather than leaving them with the old one.
        self->negotiated.reset();
        if (!param) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        spa_video_info_raw info{};
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
            return;
        const std::optional<PictureFormat> format = pictureFormat(info.format);
        if (!format) return;  // nothing else is offered
        Negotiated chosen;
        chosen.format = *format;
        chosen.size = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
        // A rate of 0/1 gives 0, which onFrameEvent takes as no limit; a zero denominator falls
        // back to 30 instead of dividing by it.
        chosen.rate = info.framerate.denom ? static_cast<int>(info.framerate.num / info.framerate.denom) : 30;
        chosen.layout = pictureLayout(chosen.format, chosen.size);
        self->negotiated = chosen;
        tlog("[CameraHost PipeWire] consumers take %s %dx%d at %d a second", formatName(chosen.format),
             chosen.size.width, chosen.size.height, chosen.rate);

        // One block holds the whole picture, planes included, at its exact size: I420 at 1280 x
        // 720 asks for 1280 * 720 * 3 / 2 = 1382400 bytes with a stride of 1280.
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(chosen.layout.bytes)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(chosen.layout.stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        // Consumers such as the browsers' capture read the header of every buffer.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream, params, 2);
    }

    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        // The picture is moved out under the lock and converted after it, so sendFrame does not
        // wait for a conversion.
        Pixels picture;
        int width = 0, height = 0;
        {
            std::lock_guard lock(self->frameMutex);
            picture = std::move(self->pending);
            width = self->pendingWidth;
            height = self->pendingHeight;
        }
        if (!picture || !self->negotiated) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer) return;  // every buffer is with the consumers: this picture is skipped
        const Negotiated& n = *self->negotiated;
        spa_data& plane = buffer->buffer->datas[0];
        // A source shorter than its stated size is refused before converting: 1280 x 720 needs
        // 1280 * 720 * 4 = 3686400 bytes. Passing plane.maxsize lets convert refuse a buffer that
        // is too small.
        const bool made = plane.data && plane.chunk && picture->size() >= static_cast<std::size_t>(width) * height * 4 &&
                          self->converter.convert(picture->data(), width, height, n.format, n.size,
                                                  static_cast<std::uint8_t*>(plane.data), plane.maxsize);
        // From the dequeue on there is no early return: the buffer has to be queued again, or the
        // stream would run out of them. A failed picture goes out with size 0 and marked
        // corrupted.
        if (plane.chunk) {
            plane.chunk->offset = 0;
            plane.chunk->size = made ? static_cast<std::uint32_t>(n.layout.bytes) : 0;
            plane.chunk->stride = n.layout.stride;
            plane.chunk->flags = made ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
        }
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->flags = made ? 0 : SPA_META_HEADER_FLAG_CORRUPTED;
            header->offset = 0;
            header->pts = static_cast<std::int64_t>(monotonicNs());
            header->dts_offset = 0;
            header->seq = self->sequence++;
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }

    // A picture was sent: run a cycle, unless the negotiated rate wants fewer pictures than come.
    static void onFrameEvent(void* data, std::uint64_t)
    {
        auto* self = static_cast<Impl*>(data);
        // A picture turned away here or by the rate below stays pending, and a newer one may
        // replace it.
        if (!self->stream || !self->streaming || !self->negotiated) return;
        const std::uint64_t now = monotonicNs();
        // At 15 a second the period is 66.7 ms and the limit 50 ms: with pictures every 33 ms the
        // second is skipped and the third, after 66 ms, passes. At 30 no limit applies. A
        // lastCycleNs of 0 means no cycle has run yet.
        if (self->negotiated->rate > 0 && self->negotiated->rate < kOfferedRates[0]) {
            // Three quarters of a period: pictures that come a little early still count.
            const std::uint64_t period = 1000000000ull / static_cast<std::uint64_t>(self->negotiated->rate);
            if (self->lastCycleNs && now - self->lastCycleNs < period * 3 / 4) return;
        }
        self->lastCycleNs = now;
        pw_stream_trigger_process(self->stream);
    }

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message)
    {
        auto* self = static_cast<Impl*>(data);
        // A broken pipe on the core itself means the daemon's connection is gone; other errors are
        // logged and the connection is kept.
        if (id == PW_ID_CORE && res == -EPIPE) {
            self->connectionLost();
            return;
        }
        tlog("[CameraHost PipeWire] error on %u: %s (%s)", id, message ? message : "", spa_strerror(res));
    }

    void connectionLost()
    {
        if (lost) return;
        // Set before the rest, so that a repeated error does nothing and onStateChanged ignores
        // what the dying stream still reports.
        lost = true;
        tlogText("[CameraHost PipeWire] the PipeWire daemon went away: the camera is published again once it is back");
        setStreaming(false, true);
        setConsumers(0);
        negotiated.reset();
        // The connection is dropped from the timer, outside the core's own callbacks.
        timespec first{0, 100 * 1000 * 1000}, interval{1, 0};
        // The first try comes after 100 ms, then one every second until onReconnectTimer disarms
        // the timer.
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), reconnectTimer, &first, &interval, false);
    }

    static void onReconnectTimer(void* data, std::uint64_t)
    {
        auto* self = static_cast<Impl*>(data);
        // The old connection has to go before a new one is made, because connectAndPublish
        // overwrites the pointers.
        self->dropConnection();
        if (!self->connectAndPublish(true)) return;  // the next try comes with the timer
        // Null times disarm the timer. Only after this success is lost cleared, since
        // onStateChanged ignores everything while it is set.
        pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->reconnectTimer, nullptr, nullptr, false);
        self->lost = false;
        tlogText("[CameraHost PipeWire] camera \"Tessura\" published again as node tessura-camera");
    }

    // Loop lock held. Quiet: a failure is not logged (the reconnection's tries).
    bool connectAndPublish(bool quiet);
    void dropConnection();
    void teardown();
};

namespace {
// The event tables are zeroed first, so callbacks not named here stay null. They live as long as
// the program, because PipeWire keeps the pointer it is given rather than a copy.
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

// Builds core, registry and stream in that order. When the stream fails it takes the half-made
// connection down itself, so a false return leaves none of the three behind.
bool PipeWireCameraHost::Impl::connectAndPublish(bool quiet)
{
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        if (!quiet) tlogText("[CameraHost PipeWire] no PipeWire daemon to publish the camera on");
        return false;
    }
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);

    stream = pw_stream_new(core, kNodeName,
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                                             PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_NAME, kNodeName, PW_KEY_NODE_DESCRIPTION, kDescription,
                                             nullptr));
    if (!stream) {
        if (!quiet) tlogText("[CameraHost PipeWire] could not make the camera's stream");
        dropConnection();
        return false;
    }
    pw_stream_add_listener(stream, &streamListener, &kStreamEvents, this);

    // Holds all the params until pw_stream_connect returns. The builder cannot grow it, so a
    // longer list of formats or sizes has to fit in these bytes.
    std::vector<std::uint8_t> buffer(16384);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    std::vector<const spa_pod*> params = buildEnumFormats(builder);
    // DRIVER lets onFrameEvent set the pace through pw_stream_trigger_process; MAP_BUFFERS maps
    // shared memory, so that onProcess finds a pointer in the buffer's data.
    const int result = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                         params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        if (!quiet) tlog("[CameraHost PipeWire] could not publish the camera: %s", spa_strerror(result));
        dropConnection();
        return false;
    }
    return true;
}

// Goes in reverse order, since stream and registry depend on the core. Each listener is removed
// before its object is destroyed, so the destruction calls nothing here. The null checks let it
// run on a half-made connection or twice in a row.
void PipeWireCameraHost::Impl::dropConnection()
{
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
    // Link ids belong to the registry just dropped; a new daemon may give the same numbers to
    // other objects.
    linkOutputs.clear();
    negotiated.reset();
}

void PipeWireCameraHost::Impl::teardown()
{
    if (loop) {
        pw_thread_loop_lock(loop);
        if (frameEvent) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), frameEvent);
        if (reconnectTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), reconnectTimer);
        frameEvent = nullptr;
        reconnectTimer = nullptr;
        dropConnection();
        // The lock must be released before the stop, which waits for the loop thread to end.
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
    }
    // The context uses the loop, so it is destroyed first.
    if (context) pw_context_destroy(context);
    context = nullptr;
    if (loop) pw_thread_loop_destroy(loop);
    loop = nullptr;
    // The loop thread is gone by now, so its fields can be reset from here. They are set directly,
    // not through setStreaming and setConsumers, so the delegate is not told.
    streaming = false;
    lost = false;
    consumers = 0;
    std::lock_guard lock(frameMutex);
    pending.reset();
}

PipeWireCameraHost::PipeWireCameraHost() : _impl(std::make_unique<Impl>())
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

PipeWireCameraHost::~PipeWireCameraHost() { unpublish(); }

bool PipeWireCameraHost::publish(CameraHostDelegate delegate)
{
    // Stops the loop thread of an earlier publish before the delegate it calls is replaced.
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
    // The thread already runs, so the sources and the connection are made under its lock, and no
    // callback sees them half made.
    pw_thread_loop_lock(d.loop);
    pw_loop* loop = pw_thread_loop_get_loop(d.loop);
    d.frameEvent = pw_loop_add_event(loop, &Impl::onFrameEvent, &d);
    d.reconnectTimer = pw_loop_add_timer(loop, &Impl::onReconnectTimer, &d);
    const bool connected = d.connectAndPublish(false);
    pw_thread_loop_unlock(d.loop);
    // Without a daemon at this point publish fails and nothing is retried; the reconnect timer is
    // armed only by connectionLost.
    if (!connected) {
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

void PipeWireCameraHost::sendFrame(Pixels bgra, int width, int height)
{
    Impl& d = *_impl;
    if (!bgra || width <= 0 || height <= 0) return;
    // Declared outside the locked block, so a replaced picture is let go after the mutex is free.
    Pixels replaced;
    {
        std::lock_guard lock(d.frameMutex);
        replaced = std::exchange(d.pending, std::move(bgra));
        d.pendingWidth = width;
        d.pendingHeight = height;
    }
    // While nothing is published the picture is kept but no event is signalled; the next publish
    // discards it through teardown.
    if (d.published && d.loop && d.frameEvent) pw_loop_signal_event(pw_thread_loop_get_loop(d.loop), d.frameEvent);
}

}  // namespace tessura::camerahost

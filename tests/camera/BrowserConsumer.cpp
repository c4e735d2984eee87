/*
 * Lists PipeWire camera nodes with their formats, opens one as a stream and turns its buffers into
 * BGRx samples. listCameras has to come first: it makes the thread loop and the connection that
 * the stream of open is later built on. Callbacks run on the loop's thread, where onParamChanged
 * stores the agreed format and take uses it to cut each buffer into planes. The public methods
 * take the loop's lock to touch nodes or the stream, while the sample queue and the fault text
 * have locks of their own.
 */
#include "tests/camera/BrowserConsumer.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

namespace tessura::test {

namespace {

// One table serves both directions of the name lookup. BGRx is in it and so can be asked for in
// open, although onNodeParam does not count it as a capability.
struct FormatName {
    const char* name;
    std::uint32_t spa;
};
constexpr FormatName kRawFormats[] = {{"I420", SPA_VIDEO_FORMAT_I420}, {"NV12", SPA_VIDEO_FORMAT_NV12},
                                      {"YUY2", SPA_VIDEO_FORMAT_YUY2}, {"UYVY", SPA_VIDEO_FORMAT_UYVY},
                                      {"RGB", SPA_VIDEO_FORMAT_RGB},   {"BGRx", SPA_VIDEO_FORMAT_BGRx}};

// A name outside the table becomes SPA_VIDEO_FORMAT_UNKNOWN instead of failing.
std::uint32_t spaOf(const std::string& name)
{
    for (const FormatName& f : kRawFormats)
        if (name == f.name) return f.spa;
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// Returns an empty name for a format outside the table, which onNodeParam takes as a reason to
// skip the capability.
std::string nameOf(std::uint32_t spa)
{
    for (const FormatName& f : kRawFormats)
        if (spa == f.spa) return f.name;
    return {};
}

// The value of a property of an object param and how it is given, or nothing.
const spa_pod* values(const spa_pod* param, std::uint32_t key, std::uint32_t& count, std::uint32_t& choice)
{
    const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, key);
    if (!prop) return nullptr;
    // A plain value comes back as one value with SPA_CHOICE_None. For a choice the pointer leads
    // to its list of values, with the default first, and the choice tells how to read the rest.
    return spa_pod_get_values(&prop->value, &count, &choice);
}

}  // namespace

struct BrowserConsumer::Impl {
    std::vector<std::string> formats;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{}, registryListener{};
    // The number of the latest sync request. onDone compares it, so that the answer to another
    // request does not end the wait in listCameras.
    int syncSeq = 0;
    bool synced = false;

    // The node's address is given to PipeWire as listener data and its hook is linked into a list,
    // so a node must not move in memory. That is why the map holds it by unique_ptr.
    struct Node {
        std::uint32_t id = 0;
        std::string description;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        std::vector<Capability> capabilities;
        Impl* owner = nullptr;
    };
    std::map<std::uint32_t, std::unique_ptr<Node>> nodes;  // loop thread, then read under the lock

    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    // Empty until onParamChanged has accepted a format; take drops buffers until then.
    std::optional<camerahost::PictureFormat> format;  // as negotiated
    camerahost::PictureSize size;
    int rate = 0;
    camerahost::PictureMatrix matrix = camerahost::PictureMatrix::Bt601;  // as the format announces it
    SampleQueue samples;
    mutable std::mutex faultMutex;
    std::string fault;

    // Keeps the first fault only, so later ones that follow from it do not hide the cause.
    void setFault(const std::string& what)
    {
        std::lock_guard lock(faultMutex);
        if (fault.empty()) fault = what;
    }

    static void onDone(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && seq == self->syncSeq) {
            self->synced = true;
            // Wakes the thread waiting in listCameras; false means that the loop does not wait for
            // that thread to accept the signal.
            pw_thread_loop_signal(self->loop, false);
        }
    }

    // Runs once for each EnumFormat param of a node and adds one capability at most. A param that
    // does not fit is passed over silently, so a camera can end up with none.
    static void onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param)
    {
        auto* node = static_cast<Node*>(data);
        if (id != SPA_PARAM_EnumFormat || !param) return;
        Capability cap;
        std::uint32_t count = 0, choice = 0;
        // The rate is read before the size because both calls write the same count and choice. A
        // param without a rate still counts, with maxFps left at 0.
        if (const spa_pod* rate = values(param, SPA_FORMAT_VIDEO_framerate, count, choice);
            rate && rate->type == SPA_TYPE_Fraction) {
            const auto* fractions = static_cast<const spa_fraction*>(SPA_POD_BODY_CONST(rate));
            if (choice == SPA_CHOICE_None && count >= 1 && fractions[0].denom) {
                // Whole division rounds down: 30000/1001 is listed as 29.
                cap.maxFps = static_cast<int>(fractions[0].num / fractions[0].denom);
            } else if (choice == SPA_CHOICE_Enum) {  // the first is the default
                // With the values 30, 30, 15 the loop starts at the second 30 and keeps 30.
                // Entries with a zero denominator are skipped to avoid dividing by it.
                for (std::uint32_t i = 1; i < count; ++i)
                    if (fractions[i].denom) cap.maxFps = std::max(cap.maxFps, int(fractions[i].num / fractions[i].denom));
            } else if (choice == SPA_CHOICE_Range && count >= 2 && fractions[1].denom) {
                cap.maxFps = static_cast<int>(fractions[1].num / fractions[1].denom);
            }
        }
        const spa_pod* size = values(param, SPA_FORMAT_VIDEO_size, count, choice);
        // Only a single fixed size passes; a range or a list of sizes drops the whole param.
        if (!size || size->type != SPA_TYPE_Rectangle || choice != SPA_CHOICE_None || count < 1) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return;
        if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
            cap.format = "MJPG";
        } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
            const spa_pod* format = values(param, SPA_FORMAT_VIDEO_format, count, choice);
            // The format must be a single fixed value too. A param that offers several formats in
            // one list is not counted.
            if (!format || format->type != SPA_TYPE_Id || choice != SPA_CHOICE_None || count < 1) return;
            cap.format = nameOf(static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(format))[0]);
            if (cap.format.empty() || cap.format == "BGRx") return;  // a format the browsers cannot take
        } else {
            return;
        }
        const auto* rect = static_cast<const spa_rectangle*>(SPA_POD_BODY_CONST(size));
        cap.width = static_cast<int>(rect->width);
        cap.height = static_cast<int>(rect->height);
        node->capabilities.push_back(cap);
    }

    // Called for each object the daemon announces. Only nodes with a description and the exact
    // role "Camera" are bound, and their formats are then asked for, so the answers arrive later
    // through onNodeParam.
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props)
    {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
        const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
        const char* role = spa_dict_lookup(props, PW_KEY_MEDIA_ROLE);
        if (!description || !role || std::strcmp(role, "Camera") != 0) return;
        auto node = std::make_unique<Node>();
        node->id = id;
        node->description = description;
        node->owner = self;
        node->proxy = static_cast<pw_proxy*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        // PipeWire keeps a pointer to this table as long as the listener lives, hence static and
        // not a local.
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.param = &Impl::onNodeParam;
            return e;
        }();
        // The listener goes on before the params are asked for, so that no answer finds it
        // missing.
        pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &events, node.get());
        pw_node_enum_params(reinterpret_cast<pw_node*>(node->proxy), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        // Moving the unique_ptr leaves the node where it is, so the pointer given to the listener
        // above stays valid.
        self->nodes[id] = std::move(node);
    }

    // Runs when the stream's format is settled or cleared. A cleared format comes as a null param
    // and is ignored, so the earlier values stay. An accepted format is stored for take and
    // answered with the buffer requirements.
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        spa_video_info_raw info{};
        // open offers MJPG as well, but take can only read raw pictures, so an agreed MJPG format
        // is reported as a fault.
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(param, &info) < 0) {
            self->setFault("a format that is not raw video");
            return;
        }
        self->format = camerahost::formatFromName(nameOf(info.format));
        if (!self->format) {
            self->setFault("a format the browsers cannot take: " + std::to_string(info.format));
            return;
        }
        self->size = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
        // A zero denominator gives rate 0 instead of a division by zero.
        self->rate = info.framerate.denom ? static_cast<int>(info.framerate.num / info.framerate.denom) : 0;
        // Everything except BT.709, an unstated matrix included, is read as BT.601.
        self->matrix = info.color_matrix == SPA_VIDEO_COLOR_MATRIX_BT709 ? camerahost::PictureMatrix::Bt709
                                                                         : camerahost::PictureMatrix::Bt601;
        const camerahost::PictureLayout layout = camerahost::pictureLayout(*self->format, self->size);
        // The three params are built inside this array and point into it, so it has to outlive the
        // pw_stream_update_params call.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[3];
        // The stride is one fixed number, not a range, which is what asks for rows without
        // padding. The number of buffers may be anything from 1 to 32, with 8 preferred.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_stride, SPA_POD_Int(layout.stride),
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 1, 32), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_DmaBuf) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // take reports a fault for a buffer without this header, so it has to be asked for here.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoTransform),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_videotransform))));
        pw_stream_update_params(self->stream, params, 3);
    }

    // The stream is connected without PW_STREAM_FLAG_RT_PROCESS, so this runs on the loop's thread
    // like onParamChanged, and format, size and matrix need no lock between the two.
    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
            self->take(buffer->buffer);
            // The buffer goes back only after take has finished, since the producer may then
            // overwrite it. The sample holds converted pixels of its own.
            pw_stream_queue_buffer(self->stream, buffer);
        }
    }

    void take(spa_buffer* buffer)
    {
        // Taken before the conversion, so that its cost does not count as delay of the picture.
        const auto arrived = std::chrono::steady_clock::now();
        auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (!header) {
            setFault("a buffer without a header");
            return;
        }
        // A picture marked corrupted, or one that comes before a format is agreed, is dropped
        // without a fault.
        if ((header->flags & SPA_META_HEADER_FLAG_CORRUPTED) || !format) return;
        const spa_data& plane = buffer->datas[0];
        const camerahost::PictureLayout layout = camerahost::pictureLayout(*format, size);
        // plane.data is set because open asks for mapped buffers. The exact length check comes
        // before the plane arithmetic below, which relies on it to stay inside the picture.
        if (!plane.data || !plane.chunk || plane.chunk->size != layout.bytes) {
            setFault("a picture of " + std::to_string(plane.chunk ? plane.chunk->size : 0) + " bytes, not " +
                     std::to_string(layout.bytes));
            return;
        }
        // Rows without padding, planes one after the other, as asked.
        const auto* base = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
        // For I420 at 640 x 480 luma is 307200 bytes: U starts at 307200 and V at 307200 + 76800 =
        // 384000, both with a stride of 320. NV12 has its mixed UV plane at 307200 with a stride
        // of 640. For packed formats toBgrx reads the first plane only.
        const std::size_t luma = static_cast<std::size_t>(size.width) * size.height;
        Planes planes;
        planes.data[0] = base;
        planes.stride[0] = layout.stride;
        planes.data[1] = base + luma;
        planes.stride[1] = *format == camerahost::PictureFormat::I420 ? size.width / 2 : size.width;
        planes.data[2] = base + luma + luma / 4;
        planes.stride[2] = size.width / 2;
        Sample sample;
        sample.arrived = arrived;
        sample.rate = rate;
        // A picture that cannot be converted is not queued; pull simply does not see it.
        if (toBgrx(*format, size.width, size.height, planes, matrix, sample)) samples.push(std::move(sample));
    }
};

// Makes no connection yet. The list must not be empty, because open takes its first entry as the
// default format.
BrowserConsumer::BrowserConsumer(std::vector<std::string> formats) : _impl(std::make_unique<Impl>())
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    _impl->formats = std::move(formats);
}

BrowserConsumer::~BrowserConsumer()
{
    Impl& d = *_impl;
    // Without a loop listCameras was never called, and there is nothing to release.
    if (!d.loop) return;
    // Callbacks run with this lock held, so none can be under way while the hooks and proxies are
    // taken down. Each hook is removed before its object is destroyed.
    pw_thread_loop_lock(d.loop);
    if (d.stream) {
        spa_hook_remove(&d.streamListener);
        pw_stream_destroy(d.stream);
    }
    for (auto& [id, node] : d.nodes) {
        spa_hook_remove(&node->listener);
        pw_proxy_destroy(node->proxy);
    }
    d.nodes.clear();
    if (d.registry) {
        spa_hook_remove(&d.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d.registry));
    }
    if (d.core) {
        spa_hook_remove(&d.coreListener);
        pw_core_disconnect(d.core);
    }
    // pw_thread_loop_stop waits for the loop's thread to end, and that thread needs the lock to
    // finish, so the lock is given up first. The context uses the loop and therefore goes before
    // it.
    pw_thread_loop_unlock(d.loop);
    pw_thread_loop_stop(d.loop);
    if (d.context) pw_context_destroy(d.context);
    pw_thread_loop_destroy(d.loop);
}

// To be called once, before the other methods. When it fails half way, what was already made stays
// in Impl for the destructor to release.
std::string BrowserConsumer::listCameras()
{
    Impl& d = *_impl;
    d.loop = pw_thread_loop_new("browser", nullptr);
    d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
    if (!d.context || pw_thread_loop_start(d.loop) != 0) return "no PipeWire loop";
    // The lock is held from here to the end, except inside pw_thread_loop_timed_wait, which gives
    // it up so that the callbacks can run.
    pw_thread_loop_lock(d.loop);
    d.core = pw_context_connect(d.context, nullptr, 0);
    if (!d.core) {
        pw_thread_loop_unlock(d.loop);
        return "no PipeWire daemon";
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &Impl::onDone;
        return e;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &Impl::onGlobal;
        return e;
    }();
    pw_core_add_listener(d.core, &d.coreListener, &coreEvents, &d);
    d.registry = pw_core_get_registry(d.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(d.registry, &d.registryListener, &registryEvents, &d);
    // Twice: the first round brings the nodes (and asks for their formats), the second the formats.
    for (int round = 0; round < 2; ++round) {
        // Cleared before the request is sent; the answer cannot be handled in between because the
        // lock is held.
        d.synced = false;
        d.syncSeq = pw_core_sync(d.core, PW_ID_CORE, d.syncSeq);
        // The loop looks at the flag again after each wake-up, as a signal alone does not prove
        // that this round is done. Each wait lasts 5 seconds at most.
        while (!d.synced)
            if (pw_thread_loop_timed_wait(d.loop, 5) != 0) {
                pw_thread_loop_unlock(d.loop);
                return "PipeWire did not answer";
            }
    }
    // A camera without one capability is not listed.
    std::erase_if(d.nodes, [](const auto& entry) { return entry.second->capabilities.empty(); });
    pw_thread_loop_unlock(d.loop);
    return {};
}

std::vector<std::string> BrowserConsumer::cameras() const
{
    std::vector<std::string> names;
    if (!_impl->loop) return names;
    pw_thread_loop_lock(_impl->loop);
    for (const auto& [id, node] : _impl->nodes) names.push_back(node->description);
    pw_thread_loop_unlock(_impl->loop);
    return names;
}

std::vector<BrowserConsumer::Capability> BrowserConsumer::capabilities(const std::string& description) const
{
    std::vector<Capability> result;
    if (!_impl->loop) return result;
    pw_thread_loop_lock(_impl->loop);
    // When several cameras share a description, the one with the highest id wins. open chooses in
    // the same way, so both speak of the same node.
    for (const auto& [id, node] : _impl->nodes)
        if (node->description == description) result = node->capabilities;
    pw_thread_loop_unlock(_impl->loop);
    return result;
}

// True means only that the connection was requested. The format is agreed later on the loop's
// thread, so a failure there shows in fault or as a pull without a sample.
bool BrowserConsumer::open(const std::string& description, camerahost::PictureSize preferred, int rate)
{
    Impl& d = *_impl;
    if (!d.loop) return false;
    pw_thread_loop_lock(d.loop);
    std::uint32_t target = SPA_ID_INVALID;
    for (const auto& [id, node] : d.nodes)
        if (node->description == description) target = id;
    if (target == SPA_ID_INVALID) {
        pw_thread_loop_unlock(d.loop);
        return false;
    }
    d.stream = pw_stream_new(d.core, "camera-stream", pw_properties_new("pipewire.client.reuse", "1", nullptr));
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = &Impl::onParamChanged;
        e.process = &Impl::onProcess;
        return e;
    }();
    // Added before connecting, so that the first format change is not missed.
    pw_stream_add_listener(d.stream, &d.streamListener, &streamEvents, &d);

    // Both format params are written one after the other into this array and must stay there until
    // pw_stream_connect returns.
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const auto build = [&](std::uint32_t subtype) {
        spa_pod_frame object, choice;
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(subtype), 0);
        if (subtype == SPA_MEDIA_SUBTYPE_raw) {
            spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
            // An enum choice starts with its default, which does not count as an alternative, so
            // the first format is written twice: I420, I420, NV12 and so on.
            spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
            spa_pod_builder_id(&builder, spaOf(d.formats.front()));  // the default
            for (const std::string& format : d.formats) spa_pod_builder_id(&builder, spaOf(format));
            spa_pod_builder_pop(&builder, &choice);
        }
        // These are named variables because the range macros below take their addresses. For 1280
        // x 720 at 30 the size may be anything from 1 x 1 to 4096 x 4096, with 1280 x 720 as the
        // default.
        const spa_rectangle want{static_cast<std::uint32_t>(preferred.width), static_cast<std::uint32_t>(preferred.height)};
        const spa_rectangle least{1, 1}, most{4096, 4096};
        const spa_fraction wantRate{static_cast<std::uint32_t>(rate), 1}, slowest{0, 1}, fastest{INT32_MAX, 1};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&want, &least, &most),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&wantRate, &slowest, &fastest), 0);
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
    };
    std::vector<const spa_pod*> params{build(SPA_MEDIA_SUBTYPE_raw)};
    const spa_pod* mjpg = build(SPA_MEDIA_SUBTYPE_mjpg);
    // The order of the params is the order of preference. At 640 x 480 raw comes first; at 1280 x
    // 720 MJPG does.
    if (preferred.width > 640 || preferred.height > 480) params.insert(params.begin(), mjpg);
    else params.push_back(mjpg);
    // DONT_RECONNECT keeps the stream from being moved to another camera when this one goes away,
    // and MAP_BUFFERS provides the data pointer that take reads.
    const int result = pw_stream_connect(d.stream, PW_DIRECTION_INPUT, target,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                      PW_STREAM_FLAG_DONT_RECONNECT |
                                                                      PW_STREAM_FLAG_MAP_BUFFERS),
                                         params.data(), static_cast<std::uint32_t>(params.size()));
    pw_thread_loop_unlock(d.loop);
    return result == 0;
}

// Takes no loop lock: holding it while waiting would keep the loop's thread from delivering the
// very sample waited for.
std::optional<Sample> BrowserConsumer::pull(double seconds) { return _impl->samples.pull(seconds); }

std::string BrowserConsumer::fault() const
{
    std::lock_guard lock(_impl->faultMutex);
    return _impl->fault;
}

}  // namespace tessura::test

#include "media/VideoLink.h"

#include "common/Keys.h"
#include "common/VideoLinkFormat.h"
#include "media/GStreamerRuntime.h"
#include "media/GathryHubController.h"
#include "media/GstRef.h"
#include "media/StreamingThreads.h"
#include "platform/camerahost/CameraHostProperties.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace tessura::media {

const char* const kVideoLinkBranch =
    "t. ! queue max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2 ! videoscale name=linkvideoscale "
    "add-borders=true ! capsfilter name=linkscalecaps ! videoconvert name=pretcpvideoconvert ! capsfilter "
    "caps=\"video/x-raw,format=BGRA\" ! multisocketsink name=sink sync=0 async=0 "
    "buffers-soft-max=3 buffers-max=30 recover-policy=latest";

std::string videoLinkScaleCaps(int width, int height)
{
    const videolink::FrameSize size = videolink::linkSizeFor(width, height);
    return "video/x-raw,width=" + std::to_string(size.width) + ",height=" + std::to_string(size.height) +
           ",pixel-aspect-ratio=1/1";
}

void addVideoLinkScaling(BuiltPipeline& built)
{
    GstElement* scale = built.element(kVideoLinkScale);
    GstElement* filter = built.element(kVideoLinkScaleCaps);
    if (!scale || !filter) return;
    PadRef pad = PadRef::adopt(gst_element_get_static_pad(scale, "sink"));
    if (!pad) return;
    addPadProbe(
        pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (!caps || gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
            int width = 0, height = 0;
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            if (!gst_structure_get_int(structure, "width", &width) ||
                !gst_structure_get_int(structure, "height", &height))
                return GST_PAD_PROBE_OK;
            // The decoder repeats its caps with every key frame: the filter changes (and the branch
            // negotiates again) only when the size to serve changes.
            auto* filter = static_cast<GstElement*>(data);
            GstCaps* wanted = gst_caps_from_string(videoLinkScaleCaps(width, height).c_str());
            GstCaps* current = nullptr;
            g_object_get(filter, "caps", &current, nullptr);
            if (!current || !gst_caps_is_equal(current, wanted)) g_object_set(filter, "caps", wanted, nullptr);
            if (current) gst_caps_unref(current);
            gst_caps_unref(wanted);
            return GST_PAD_PROBE_OK;
        },
        gst_object_ref(filter), [](gpointer data) { gst_object_unref(data); });
}

namespace {

// The pad where the branch's pictures come in from the tee: the sink pad of the queue in front of
// the scaler (dropped there, they wake no thread of the branch), else the scaler's own.
PadRef branchEntry(GstElement* scale)
{
    PadRef scaleSink = PadRef::adopt(gst_element_get_static_pad(scale, "sink"));
    if (!scaleSink) return scaleSink;
    PadRef queueSource = PadRef::adopt(gst_pad_get_peer(scaleSink.get()));
    if (!queueSource) return scaleSink;
    ElementRef queue = ElementRef::adopt(gst_pad_get_parent_element(queueSource.get()));
    if (!queue || std::string_view(G_OBJECT_TYPE_NAME(queue.get())) != "GstQueue") return scaleSink;
    PadRef queueSink = PadRef::adopt(gst_element_get_static_pad(queue.get(), "sink"));
    return queueSink ? std::move(queueSink) : std::move(scaleSink);
}

}  // namespace

void addVideoLinkIdleDrop(BuiltPipeline& built)
{
    GstElement* scale = built.element(kVideoLinkScale);
    GstElement* sink = built.element(kVideoLinkSink);
    if (!scale || !sink) return;
    PadRef pad = branchEntry(scale);
    if (!pad) return;
    // Only pictures go: events (the caps above all) pass, so the branch stays negotiated and a
    // reader that connects gets the next picture.
    addPadProbe(
        pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            guint readers = 0;
            g_object_get(static_cast<GstElement*>(data), "num-handles", &readers, nullptr);
            return readers > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        },
        gst_object_ref(sink), [](gpointer data) { gst_object_unref(data); });
}

// ---- the server ------------------------------------------------------------------------------------

struct VideoLinkServer::Shared {
    std::mutex lock;  // held while a connection is handed over, and by stop
    int listener = -1;
    std::string name;
    ElementRef sink;
    GSource* source = nullptr;
};

namespace {

// The numbers go on from one start to the next, so that the camera host sees a new address for
// every new stream, and stay within 16 bits, as the camera host keeps them.
std::uint32_t nextNumber()
{
    static std::atomic<std::uint32_t> next{1024 + static_cast<std::uint32_t>(::getpid()) % 30000};
    for (;;) {
        std::uint32_t number = next.fetch_add(1);
        if (number >= 1024 && number <= 65535) return number;
        std::uint32_t expected = number + 1;
        next.compare_exchange_strong(expected, 1024);
    }
}

gboolean onConnection(gint, GIOCondition, gpointer data)
{
    auto& shared = **static_cast<std::shared_ptr<VideoLinkServer::Shared>*>(data);
    std::lock_guard lock(shared.lock);
    if (shared.listener < 0) return G_SOURCE_REMOVE;
    for (;;) {
        // Connections of other users are closed inside, so every one that comes out is ours.
        const int fd = localsocket::accept(shared.listener);
        if (fd < 0) break;
        // Room for a good part of a frame in the socket: fewer, larger writes per frame (the
        // system caps the size at its own limit).
        const int sendBuffer = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        GError* error = nullptr;
        GSocket* socket = g_socket_new_from_fd(fd, &error);
        if (!socket) {
            tlog("[GathryHubController videoLink] Connection not taken: %s", error ? error->message : "?");
            g_clear_error(&error);
            ::close(fd);
            continue;
        }
        // The sink holds the socket from here; it closes when the sink lets it go.
        g_signal_emit_by_name(shared.sink.get(), "add", socket);
        g_object_unref(socket);
        tlog("[GathryHubController videoLink] Reader connected to %s", shared.name.c_str());
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::shared_ptr<VideoLinkServer> VideoLinkServer::start(GstElement* multisocketsink)
{
    GMainContext* context = gstreamerMainContext();
    if (!multisocketsink || !context) return nullptr;
    std::uint32_t number = 0;
    int listener = -1;
    // A number whose socket cannot be made (something else stands at its place) gives way to the next.
    for (int attempt = 0; attempt < 8 && listener < 0; ++attempt) {
        number = nextNumber();
        listener = localsocket::listen(videolink::socketName(number));
    }
    if (listener < 0) {
        tlog("[GathryHubController videoLink] No socket for the video link");
        return nullptr;
    }
    std::shared_ptr<VideoLinkServer> server(new VideoLinkServer());
    server->_number = number;
    server->_shared = std::make_shared<Shared>();
    Shared& shared = *server->_shared;
    shared.listener = listener;
    shared.name = videolink::socketName(number);
    shared.sink = ElementRef::retain(multisocketsink);
    shared.source = g_unix_fd_source_new(listener, G_IO_IN);
    g_source_set_callback(shared.source, G_SOURCE_FUNC(+[](gint fd, GIOCondition condition, gpointer data) {
                              return onConnection(fd, condition, data);
                          }),
                          new std::shared_ptr<Shared>(server->_shared),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
    g_source_attach(shared.source, context);
    return server;
}

VideoLinkServer::~VideoLinkServer() { stop(); }

void VideoLinkServer::stop()
{
    if (!_shared) return;
    std::lock_guard lock(_shared->lock);
    if (_shared->listener < 0) return;
    // The watch goes before its descriptor, which the system may hand out again once closed. A
    // dispatch waiting for the lock meanwhile finds the listener gone and hands nothing over.
    if (GSource* source = std::exchange(_shared->source, nullptr)) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    ::close(_shared->listener);
    _shared->listener = -1;
    localsocket::remove(_shared->name);
}

// ---- the engine's side -------------------------------------------------------------------------------

void GathryHubController::addFrameMarkerProbe(BuiltPipeline& built)
{
    GstElement* convert = built.element(kVideoLinkConvert);
    if (!convert) return;
    PadRef pad = PadRef::adopt(gst_element_get_static_pad(convert, "src"));
    if (!pad) return;
    addPadProbe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &GathryHubController::frameMarkerProbe, this, nullptr);
}

GstPadProbeReturn GathryHubController::frameMarkerProbe(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* self = static_cast<GathryHubController*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    // A shared buffer is copied: the preview's branch keeps its picture without the marker.
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    if (!buffer) return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
    videolink::writeMarker(map.data, map.size);
    if (std::optional<SizeType> sizeType = videolink::sizeTypeForLength(map.size)) {
        if (self->_videoInSize.exchange(*sizeType) != *sizeType)
            NotificationCenter::defaultCenter().post(notes::NewFrameSizeEvent, nullptr,
                                                     {{"sizeType", static_cast<std::uint64_t>(*sizeType)}});
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void GathryHubController::startVideoLink(const std::shared_ptr<BuiltPipeline>& built)
{
    GstElement* sink = built->element(kVideoLinkSink);
    if (!sink) return;
    std::shared_ptr<VideoLinkServer> server = VideoLinkServer::start(sink);
    if (!server) return;
    const std::uint32_t number = server->number();
    {
        std::lock_guard lock(_videoLinkLock);
        // A pipeline torn down meanwhile takes no server any more.
        if (slot(VideoSubsystemVideoIn).pipeline.load() != built) return;
        if (_videoLink) _videoLink->stop();
        _videoLink = server;
        _videoLinkPipeline = built.get();
    }
    setVideoDriverPort(number);
}

void GathryHubController::stopVideoLink(const BuiltPipeline* built)
{
    std::shared_ptr<VideoLinkServer> server;
    {
        std::lock_guard lock(_videoLinkLock);
        if (!_videoLink || (built && _videoLinkPipeline != built)) return;
        server = std::move(_videoLink);
        _videoLinkPipeline = nullptr;
    }
    server->stop();
}

void GathryHubController::setVideoDriverPort(unsigned int port)
{
    tlog("[GathryHubController setVideoDriverPort] setting port to %u", port);
    const camerahost::WriteResult result = camerahost::setLinkAddress(port);
    switch (result.outcome) {
    case camerahost::WriteResult::Written: tlog("[GathryHubController setVideoDriverPort] port set"); break;
    case camerahost::WriteResult::NoCameraHost: break;  // no camera host: nobody to tell
    case camerahost::WriteResult::ReadOnly: tlog("[GathryHubController setVideoDriverPort] property is read only"); break;
    case camerahost::WriteResult::Failed:
        tlog("[GathryHubController setVideoDriverPort] error setting property property data (%s)", result.error.c_str());
        break;
    }
}

}  // namespace tessura::media

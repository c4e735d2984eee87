// CPU cost of serving 1080p frames on the video link: the link's server (a local socket whose
// readers the multisocketsink serves, every frame marked) against the loopback TCP server sink the
// link would otherwise use, each with one reader that reads every whole frame. The same source and
// the same number of frames on both. The figure is the process's CPU time per delivered frame
// spent on the transfer: a third run of the source and the marker alone (into a fake sink, read by
// nobody) is taken off both.
//
//   videolink_bench [frames]

#include "../BenchFigure.h"
#include "common/VideoLinkFormat.h"
#include "media/GStreamerRuntime.h"
#include "media/VideoLink.h"
#include "platform/localsocket/LocalSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tessura;

namespace {

constexpr std::size_t kFrameBytes = 1920 * 1080 * 4;

double cpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

GstPadProbeReturn markFrame(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        videolink::writeMarker(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

// The source and the marker alone, per frame.
double sourceOnlyMs(std::size_t frames)
{
    const std::string text = "videotestsrc is-live=true pattern=solid-color num-buffers=" + std::to_string(frames) +
                             " ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=60/1 ! identity name=mark ! "
                             "fakesink sync=0 async=0";
    GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
    if (!pipeline) return 0;
    GstElement* mark = gst_bin_get_by_name(GST_BIN(pipeline), "mark");
    GstPad* pad = gst_element_get_static_pad(mark, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, markFrame, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(mark);
    const double before = cpuSeconds();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double used = cpuSeconds() - before;
    if (end) gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return used * 1000.0 / frames;
}

// Reads whole frames until `frames` arrived or the connection ends; the count of whole frames.
std::size_t readFrames(int fd, std::size_t frames)
{
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::size_t whole = 0;
    while (whole < frames) {
        std::size_t got = 0;
        while (got < frame.size()) {
            const ssize_t n = ::recv(fd, frame.data() + got, frame.size() - got, 0);
            if (n <= 0) return whole;
            got += static_cast<std::size_t>(n);
        }
        ++whole;
    }
    return whole;
}

struct Run {
    double cpuPerFrameMs = 0;
    std::size_t frames = 0;
};

// One run: the source, the marker, and the given sink; `connect` makes the reader's connection once
// the pipeline plays.
template <typename Connect>
Run run(const std::string& sinkText, std::size_t frames, Connect connect)
{
    const std::string text = "videotestsrc is-live=true pattern=solid-color num-buffers=" + std::to_string(frames + 30) +
                             " ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=60/1 ! identity name=mark ! " +
                             sinkText;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "videolink_bench: %s\n", error ? error->message : "no pipeline");
        return {};
    }
    GstElement* mark = gst_bin_get_by_name(GST_BIN(pipeline), "mark");
    GstPad* pad = gst_element_get_static_pad(mark, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, markFrame, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(mark);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);

    const int fd = connect(sink);
    Run result;
    if (fd >= 0) {
        const double before = cpuSeconds();
        result.frames = readFrames(fd, frames);
        const double used = cpuSeconds() - before;
        if (result.frames > 0) result.cpuPerFrameMs = used * 1000.0 / result.frames;
        ::close(fd);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t frames = argc > 1 ? std::stoul(argv[1]) : 300;
    if (!media::initGStreamer(10.0)) {
        std::fprintf(stderr, "videolink_bench: GStreamer did not start\n");
        return 1;
    }
    // Ours: the link's server on a local socket; the sink as the link sets it up, minus the
    // recovery, so that every frame reaches the reader on both sides.
    std::shared_ptr<media::VideoLinkServer> server;
    const Run ours = run("multisocketsink name=sink sync=0 async=0", frames, [&](GstElement* sink) {
        server = media::VideoLinkServer::start(sink);
        return server ? localsocket::connect(videolink::socketName(server->number())) : -1;
    });
    if (server) server->stop();
    // Baseline: the loopback TCP server sink.
    const Run tcp = run("tcpserversink name=sink host=127.0.0.1 port=0 blocksize=3840 sync=0 async=0", frames,
                        [](GstElement* sink) {
                            int port = 0;
                            g_object_get(sink, "current-port", &port, nullptr);
                            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                            sockaddr_in addr{};
                            addr.sin_family = AF_INET;
                            addr.sin_port = htons(static_cast<std::uint16_t>(port));
                            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                                ::close(fd);
                                return -1;
                            }
                            return fd;
                        });
    const double source = sourceOnlyMs(frames);
    std::printf("frames read: link %zu, tcp %zu of %zu; per frame: link %.2f ms, tcp %.2f ms, source %.2f ms\n",
                ours.frames, tcp.frames, frames, ours.cpuPerFrameMs, tcp.cpuPerFrameMs, source);
    if (ours.frames == 0 || tcp.frames == 0) return 1;
    const double oursTransfer = std::max(0.0, ours.cpuPerFrameMs - source);
    const double tcpTransfer = std::max(0.0, tcp.cpuPerFrameMs - source);
    const double limit = 0.6;
    bench::report({"video link: transfer CPU per 1080p frame (local socket vs loopback TCP)", "ms", oursTransfer,
                   tcpTransfer, "<= 0.6 x baseline", oursTransfer <= limit * tcpTransfer});
    return 0;
}

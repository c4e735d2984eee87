"""The hub's media side for camera out (the client's camera, which the hub calls "VIDEOIN"): the
VIDEOOUT pipeline texts it hands out (H.264, or motion JPEG when asked for "MJPEG", in RTP over UDP
to the hub's own address) and a receiver that deciphers each packet when the hub's status carries
a key, decodes the picture and reports what it saw: frame sizes and counts, pixel values, the
synthetic frame counter of every frame.

"zvrnet.message.stream_start" "VIDEOIN" starts a fresh count (the router already follows it with
"pipeline_ready").

Commands:
  camera_stats {clear?}             frames, sizes, packets, codecs seen and how packets were deciphered
  camera_pixels {points: [[x, y]]}  RGB of the newest frame at the points
  camera_counter {x, y}             read the synthetic frame counter from every frame at (x, y)
  camera_counters {clear?}          [[counter, arrival ns (CLOCK_MONOTONIC)], ...]"""

import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

from .control import log  # noqa: E402
from .media import COUNTER_BITS, COUNTER_BLOCK, decipher_packet  # noqa: E402

H264_PT = 96
JPEG_PT = 26

# After the client's head (which ends in "videoconvert ! "): the encoder, the payloader tagged for
# encryption at its source pad, and the transport.
H264_TEXT = (
    "video/x-raw,format=I420 ! "
    "x264enc bitrate=[BITRATE] tune=zerolatency speed-preset=ultrafast key-int-max=30 ! "
    "video/x-h264,stream-format=byte-stream,alignment=au,profile=baseline ! "
    "rtph264pay config-interval=-1 pt=%d mtu=1200 name=pay_ENCRYPTION:SRC ! "
    "udpsink host=[HUBIP] port=%%d sync=false async=false" % H264_PT
)
MJPEG_TEXT = (
    "video/x-raw,format=I420 ! avenc_mjpeg gop-size=30 name=mjpeg_encoder ! "
    "rtpjpegpay pt=%d mtu=1200 name=pay_ENCRYPTION:SRC ! "
    "udpsink host=[HUBIP] port=%%d sync=false async=false" % JPEG_PT
)


def add_arguments(parser):
    group = parser.add_argument_group("camera")
    group.add_argument("--camera", action="store_true", help="receive the client's camera (needs --router)")
    group.add_argument("--camera-port", type=int, default=5006)


def start(hub, args):
    if not args.camera:
        return
    router = getattr(hub, "router", None)
    if router is None:
        raise SystemExit("--camera needs --router")
    Gst.init(None)
    hub.camera = Camera(hub, router, args.camera_port)


class Camera:
    def __init__(self, hub, router, port):
        self.hub = hub
        self.router = router
        self.port = port
        self.lock = threading.Lock()
        self.pairs = []
        self.counter_at = None
        self._reset()

        self.h264_text = H264_TEXT % port
        self.mjpeg_text = MJPEG_TEXT % port
        router.pipelines["VIDEOOUT"] = self.h264_text
        original_text = router.pipeline_text

        def pipeline_text(stream, codec):
            # A text set by a test (set_pipeline) is handed out as it stands, whatever the codec.
            if stream == "VIDEOOUT" and codec == "MJPEG" and router.pipelines.get("VIDEOOUT") == self.h264_text:
                return self.mjpeg_text
            return original_text(stream, codec)

        router.pipeline_text = pipeline_text

        uri = "zvrnet.message.stream_start"
        original_start = router.procedures[uri]

        def stream_start(call):
            result = original_start(call)
            if call.args == ["VIDEOIN"]:
                with self.lock:
                    self._reset()
            return result

        router.register_procedure(uri, stream_start)
        self._build_receiver()

        r = hub.register
        r("camera_stats", self.cmd_stats)
        r("camera_pixels", self.cmd_pixels)
        r("camera_counter", self.cmd_counter)
        r("camera_counters", self.cmd_counters)
        hub.ready_info["camera"] = {"port": port}
        log("camera receiver on", hub.address, port)

    def _reset(self):
        self.frames = 0
        self.sizes = []
        self.packets = 0
        self.codecs = []
        self.deciphered = {}
        self.undecipherable = 0
        self.last_frame = None
        self.counters = []
        self.last_ssrc = None

    # ------------------------------------------------------------------ receiving

    def _decoder(self, encoding, pt, depay):
        pipeline = Gst.parse_launch(
            "appsrc name=rtp is-live=true format=time do-timestamp=true "
            "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=%s,payload=%d ! %s ! "
            "videoconvert ! video/x-raw,format=RGB ! "
            "appsink name=frames emit-signals=true sync=false max-buffers=4 drop=true" % (encoding, pt, depay))
        pipeline.get_by_name("frames").connect("new-sample", self._on_frame)
        pipeline.set_state(Gst.State.PLAYING)
        return pipeline

    def _build_receiver(self):
        self.udp = Gst.parse_launch(
            "udpsrc address=%s port=%d buffer-size=4194304 ! appsink name=packets emit-signals=true sync=false "
            "max-buffers=0 drop=false" % (self.hub.address, self.port))
        self.decoders = {
            H264_PT: self._decoder("H264", H264_PT, "rtph264depay ! h264parse ! avdec_h264"),
            JPEG_PT: self._decoder("JPEG", JPEG_PT, "rtpjpegdepay ! jpegdec"),
        }
        self.sources = {pt: d.get_by_name("rtp") for pt, d in self.decoders.items()}
        self.udp.get_by_name("packets").connect("new-sample", self._on_packet)
        self.udp.set_state(Gst.State.PLAYING)

    def _plausible_rtp(self, data):
        if len(data) < 12 or (data[0] & 0xC0) != 0x80 or (data[1] & 0x7F) not in self.sources:
            return False
        return self.last_ssrc is None or bytes(data[8:12]) == self.last_ssrc

    def _on_packet(self, sink):
        sample = sink.emit("pull-sample")
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        raw = bytes(info.data)
        buffer.unmap(info)
        with self.lock:
            self.packets += 1
            label, plain = decipher_packet(raw, self.pairs, self.router.model.status, self._plausible_rtp)
            if plain is None:
                self.undecipherable += 1
                self.last_ssrc = None
            else:
                self.deciphered[label] = self.deciphered.get(label, 0) + 1
                self.last_ssrc = bytes(plain[8:12])
                codec = "H264" if (plain[1] & 0x7F) == H264_PT else "JPEG"
                if codec not in self.codecs:
                    self.codecs.append(codec)
        if plain is not None:
            self.sources[plain[1] & 0x7F].emit("push-buffer", Gst.Buffer.new_wrapped(plain))
        return Gst.FlowReturn.OK

    def _on_frame(self, sink):
        arrived = time.monotonic_ns()
        sample = sink.emit("pull-sample")
        caps = sample.get_caps()
        s = caps.get_structure(0)
        width, height = s.get_value("width"), s.get_value("height")
        stride = GstVideo.VideoInfo.new_from_caps(caps).stride[0]
        with self.lock:
            self.frames += 1
            if not self.sizes or self.sizes[-1] != [width, height]:
                self.sizes.append([width, height])
            self.last_frame = (width, height, stride, sample)
            if self.counter_at is not None:
                buffer = sample.get_buffer()
                ok, mapped = buffer.map(Gst.MapFlags.READ)
                if ok:
                    self.counters.append([self._read_counter(width, height, stride, mapped.data), arrived])
                    buffer.unmap(mapped)
        return Gst.FlowReturn.OK

    def _read_counter(self, width, height, stride, data):
        x0, y0 = self.counter_at
        value = 0
        for bit in range(COUNTER_BITS):
            x = x0 + bit * COUNTER_BLOCK + COUNTER_BLOCK // 2
            y = y0 + COUNTER_BLOCK // 2
            if x >= width or y >= height:
                return -1
            i = y * stride + x * 3
            value = (value << 1) | (1 if (data[i] + data[i + 1] + data[i + 2]) > 3 * 125 else 0)
        return value

    # ------------------------------------------------------------------ control commands

    def cmd_stats(self, msg):
        with self.lock:
            out = {"frames": self.frames, "sizes": list(self.sizes), "packets": self.packets,
                   "codecs": list(self.codecs), "deciphered": dict(self.deciphered),
                   "undecipherable": self.undecipherable}
            if msg.get("clear"):
                self._reset()
        return out

    def cmd_pixels(self, msg):
        with self.lock:
            if self.last_frame is None:
                raise ValueError("no frame yet")
            width, height, stride, sample = self.last_frame
        buffer = sample.get_buffer()
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        if not ok:
            raise ValueError("the frame cannot be read")
        try:
            out = []
            for x, y in msg.get("points", []):
                if not (0 <= x < width and 0 <= y < height):
                    raise ValueError("point %r outside %dx%d" % ((x, y), width, height))
                i = y * stride + x * 3
                out.append([mapped.data[i], mapped.data[i + 1], mapped.data[i + 2]])
        finally:
            buffer.unmap(mapped)
        return {"pixels": out, "width": width, "height": height}

    def cmd_counter(self, msg):
        with self.lock:
            self.counter_at = (int(msg.get("x", 0)), int(msg.get("y", 0)))
            self.counters = []

    def cmd_counters(self, msg):
        with self.lock:
            out = list(self.counters)
            if msg.get("clear"):
                self.counters = []
        return {"counters": out}

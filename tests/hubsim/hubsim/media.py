"""The hub's media side for screen sharing: the SCREENOUT pipeline text it hands out (H.264 in RTP
over UDP to the hub's own address), and a receiver that deciphers each packet when the hub's
status carries a key, decodes the picture and reports what it saw: frame sizes and counts, pixel
values at given points, the synthetic frame counter of every frame and when it arrived.

The router (hub.router) plays the stream protocol itself: "zvrnet.broadcast.pipeline_ready"
follows "zvrnet.message.stream_start", and the status keeps "cryptoKey" and "cryptoNonce"; this
module wraps "stream_start" to start a fresh count for each stream.

Commands:
  media_stats {clear?}             frames, sizes, packets and how each packet was deciphered
  media_pixels {points: [[x, y]]}  RGB of the newest frame at the points
  media_counter {x, y}             read the synthetic frame counter from every frame at (x, y)
  media_counters {clear?}          [[counter, arrival ns (CLOCK_MONOTONIC)], ...]
  media_set_keys {key, nonce}      puts the pair in the status and broadcasts it"""

import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

from .control import log  # noqa: E402

PAYLOAD_TYPE = 96
# A text of the hub's own may carry the H.264 picture in MPEG-TS (RTP payload 33) instead.
MP2T_PAYLOAD_TYPE = 33

# After the client's head: raw UYVY at the target size. The payloader is tagged for encryption at
# its source pad, so whole RTP packets travel ciphered.
SCREENOUT_TEXT = (
    "videoconvert ! video/x-raw,format=I420 ! "
    "x264enc bitrate=[BITRATE] tune=zerolatency speed-preset=ultrafast key-int-max=30 ! "
    "video/x-h264,stream-format=byte-stream,alignment=au,profile=baseline ! "
    "rtph264pay config-interval=-1 pt=%d mtu=1200 name=pay_ENCRYPTION:SRC ! "
    "udpsink host=[HUBIP] port=%%d sync=false async=false" % PAYLOAD_TYPE
)

COUNTER_BITS = 20
COUNTER_BLOCK = 16


def add_arguments(parser):
    group = parser.add_argument_group("media")
    group.add_argument("--media", action="store_true", help="receive screen sharing (needs --router)")
    group.add_argument("--media-port", type=int, default=5004)


def start(hub, args):
    if not args.media:
        return
    router = getattr(hub, "router", None)
    if router is None:
        raise SystemExit("--media needs --router")
    Gst.init(None)
    hub.media = Media(hub, router, args.media_port)


def _cipher_pair(key, nonce):
    """The AES-CFB128 parameters of a status pair, or None when the pair is outside the format."""
    key_bytes = key.encode("latin-1", "replace")
    if len(key_bytes) not in (16, 24, 32):
        return None
    if nonce == "":
        iv = bytes(16)
    else:
        nonce_bytes = nonce.encode("latin-1", "replace")
        if len(nonce_bytes) < 16:
            return None
        iv = nonce_bytes[:16]
    return key_bytes, iv


def _decrypt(pair, data):
    key, iv = pair
    d = Cipher(algorithms.AES(key), modes.CFB(iv)).decryptor()
    return d.update(data) + d.finalize()


def _status_text(value):
    """A status field of the pair as the hub means it: text, or bytes read one byte a character."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("latin-1")
    return value if isinstance(value, str) else ""


CLEAR = ("clear", "", "")


def decipher_packet(raw, pairs, status, plausible):
    """Reads one packet of a stream the client may cipher. Tried in turn: the status's pair, every
    earlier one (packets sent just before a change), and last the packet as it came, so a packet
    that left the client in clear counts as "clear" whatever the status says. `pairs` keeps every
    pair seen, as (label, key, nonce); test keys are no secrets, so the key itself is the label.
    Returns (label, plain), or (None, None) when nothing reads as the stream."""
    key, nonce = _status_text(status.get("cryptoKey")), _status_text(status.get("cryptoNonce"))
    if not any(p[1] == key and p[2] == nonce for p in pairs):
        pairs.append(CLEAR if key == "" and nonce == "" else (key, key, nonce))
    current = [p for p in pairs if p[1] == key and p[2] == nonce]
    order = current + [p for p in reversed(pairs) if p not in current]
    if CLEAR not in order:
        order.append(CLEAR)
    for label, k, n in order:
        if label == "clear":
            candidate = raw
        else:
            pair = _cipher_pair(k, n)
            if pair is None:
                continue
            candidate = _decrypt(pair, raw)
        if plausible(candidate):
            return label, candidate
    return None, None


class Media:
    def __init__(self, hub, router, port):
        self.hub = hub
        self.router = router
        self.port = port
        self.lock = threading.Lock()
        self.pairs = []          # every pair the status has carried: (label, key, nonce)
        self.last_ssrc = None
        self.counter_at = None   # (x, y) where the synthetic counter is read
        self._reset()

        router.pipelines["SCREENOUT"] = SCREENOUT_TEXT % port
        uri = "zvrnet.message.stream_start"
        original = router.procedures[uri]

        def stream_start(call):
            result = original(call)
            if call.args == ["SCREENIN"]:
                with self.lock:
                    self._reset()
            return result

        router.register_procedure(uri, stream_start)
        self._build_receiver()

        r = hub.register
        r("media_stats", self.cmd_stats)
        r("media_pixels", self.cmd_pixels)
        r("media_counter", self.cmd_counter)
        r("media_counters", self.cmd_counters)
        r("media_set_keys", self.cmd_set_keys)
        hub.ready_info["media"] = {"port": port}
        log("media receiver on", hub.address, port)

    def _reset(self):
        self.frames = 0
        self.sizes = []
        self.packets = 0
        self.deciphered = {}     # label ("clear" or "key1", "key2", ...) -> packets
        self.undecipherable = 0
        self.last_frame = None   # (width, height, stride, sample)
        self.counters = []
        self.last_ssrc = None

    # ------------------------------------------------------------------ receiving

    def _build_receiver(self):
        # Packets come to Python first (to be deciphered), then go on to a decoding pipeline.
        self.udp = Gst.parse_launch(
            "udpsrc address=%s port=%d buffer-size=4194304 ! appsink name=packets emit-signals=true sync=false "
            "max-buffers=0 drop=false" % (self.hub.address, self.port))
        self.decoders = {
            PAYLOAD_TYPE: self._decoder("H264", PAYLOAD_TYPE, "rtph264depay"),
            MP2T_PAYLOAD_TYPE: self._decoder("MP2T", MP2T_PAYLOAD_TYPE, "rtpmp2tdepay ! tsdemux"),
        }
        self.rtp_srcs = {pt: d.get_by_name("rtp") for pt, d in self.decoders.items()}
        self.udp.get_by_name("packets").connect("new-sample", self._on_packet)
        for decoder in self.decoders.values():
            decoder.get_by_name("frames").connect("new-sample", self._on_frame)
            decoder.set_state(Gst.State.PLAYING)
        self.udp.set_state(Gst.State.PLAYING)

    def _decoder(self, encoding, pt, depay):
        return Gst.parse_launch(
            "appsrc name=rtp is-live=true format=time do-timestamp=true "
            "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=%s,payload=%d ! "
            "%s ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=RGB ! "
            "appsink name=frames emit-signals=true sync=false max-buffers=4 drop=true" % (encoding, pt, depay))

    def _plausible_rtp(self, data):
        if len(data) < 12 or (data[0] & 0xC0) != 0x80 or (data[1] & 0x7F) not in self.decoders:
            return False
        ssrc = bytes(data[8:12])
        return self.last_ssrc is None or ssrc == self.last_ssrc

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
                # A new stream (new SSRC) in clear or under the current pair is taken as it is.
                self.last_ssrc = None
            else:
                self.deciphered[label] = self.deciphered.get(label, 0) + 1
                self.last_ssrc = bytes(plain[8:12])
        if plain is not None:
            self.rtp_srcs[plain[1] & 0x7F].emit("push-buffer", Gst.Buffer.new_wrapped(plain))
        return Gst.FlowReturn.OK

    def _on_frame(self, sink):
        arrived = time.monotonic_ns()
        sample = sink.emit("pull-sample")
        caps = sample.get_caps()
        s = caps.get_structure(0)
        width, height = s.get_value("width"), s.get_value("height")
        info = GstVideo.VideoInfo.new_from_caps(caps)
        stride = info.stride[0]
        with self.lock:
            self.frames += 1
            if not self.sizes or self.sizes[-1] != [width, height]:
                self.sizes.append([width, height])
            # The sample is kept, not copied: pixels are read from it only when asked for.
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
                   "deciphered": dict(self.deciphered), "undecipherable": self.undecipherable}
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

    def cmd_set_keys(self, msg):
        self.router.patch_status({"cryptoKey": msg.get("key", ""), "cryptoNonce": msg.get("nonce", "")})

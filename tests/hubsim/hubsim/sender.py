"""What the hub's two senders share (screen in and video in): a picture of four known colours,
H.264 in RTP, each packet enciphered with the status's pair when the status carries one (AES-CFB128
from the `cryptography` module, the key stream restarting per packet) and sent over UDP to the
address the client named in its pipeline request, on a port chosen per request."""

import collections
import math
import random
import socket
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


VIDEO_PT = 96
AUDIO_PT = 97
FPS = 30

# Quadrant colours (RGB): top left, top right, bottom left, bottom right.
COLOURS = ((200, 40, 40), (40, 180, 60), (40, 60, 200), (220, 220, 220))

VIDEO_CAPS = "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=%d" % VIDEO_PT
AUDIO_CAPS = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=%d" % AUDIO_PT


# The ports a hub names for a client to receive on come from below the kernel's ephemeral range
# (32768 and up unless the namespace says otherwise): a port the kernel handed out, free when the
# hub looked, is as likely as any to be handed to the next socket of another test that binds none
# of its own (every sender), before the client binds it. Below that range only picks like this one
# compete, and they are spread at random.
_PICKED = range(10000, 32768)
_random = random.Random()


def _ephemeral_start():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_udp_port(address):
    top = min(_PICKED.stop, _ephemeral_start())
    for _ in range(200):
        port = _random.randrange(_PICKED.start, top)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((address, port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free UDP port below %d on %s" % (top, address))


def cipher_pair(status):
    """The AES-CFB128 key and vector of the status's pair; None for clear; False when the pair is
    outside the format (nothing is sent then, never clear data)."""
    key, nonce = status.get("cryptoKey", "") or "", status.get("cryptoNonce", "") or ""
    if key == "" and nonce == "":
        return None
    key_bytes = key.encode("latin-1", "replace")
    if len(key_bytes) not in (16, 24, 32):
        return False
    if nonce == "":
        return key_bytes, bytes(16)
    nonce_bytes = nonce.encode("latin-1", "replace")
    if len(nonce_bytes) < 16:
        return False
    return key_bytes, nonce_bytes[:16]


# The frame counter a stamped picture carries: the frame's number in 20 blocks of 16 x 16 pixels
# from the top-left corner, most significant bit first, white for 1 and black for 0.
COUNTER_BITS = 20
COUNTER_BLOCK = 16


def stamp_counter(buffer, width, height, counter):
    """buffer (a Gst.Buffer of RGB rows, writable) with the counter drawn in its top-left blocks."""
    if width < COUNTER_BITS * COUNTER_BLOCK or height < COUNTER_BLOCK:
        return
    row = b"".join((b"\xff" if (counter >> (COUNTER_BITS - 1 - bit)) & 1 else b"\x00") * (COUNTER_BLOCK * 3)
                   for bit in range(COUNTER_BITS))
    for y in range(COUNTER_BLOCK):
        buffer.fill(y * width * 3, row)


def picture(width, height):
    """An RGB frame: four quadrants of COLOURS."""
    left, top = width // 2, height // 2
    row_top = bytes(COLOURS[0]) * left + bytes(COLOURS[1]) * (width - left)
    row_bottom = bytes(COLOURS[2]) * left + bytes(COLOURS[3]) * (width - left)
    return row_top * top + row_bottom * (height - top)


def paced(fps, running):
    """Yields fps times a second while running() is true."""
    next_at = time.monotonic()
    while running():
        yield
        next_at += 1.0 / fps
        time.sleep(max(0.0, next_at - time.monotonic()))


class RtpStream:
    """One encoder pipeline ending in an appsink of RTP packets, sent to (host, port)."""

    def __init__(self, description, host, port, status, encrypt, name):
        self.host, self.port, self.status, self.encrypt, self.name = host, port, status, encrypt, name
        self.packets = 0
        self.enciphered = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.on_sent = None      # called with each packet's buffer time after it left
        self.pipeline = Gst.parse_launch(
            description + " ! appsink name=rtp emit-signals=true sync=false max-buffers=0 drop=false")
        self.pipeline.get_by_name("rtp").connect("new-sample", self._on_packet)

    def start(self):
        self.pipeline.set_state(Gst.State.PLAYING)

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)
        self.sock.close()

    def _on_packet(self, sink):
        sample = sink.emit("pull-sample")
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        data = bytes(info.data)
        buffer.unmap(info)
        if self.encrypt:
            pair = cipher_pair(self.status())
            if pair is False:
                return Gst.FlowReturn.OK
            if pair is not None:
                e = Cipher(algorithms.AES(pair[0]), modes.CFB(pair[1])).encryptor()
                data = e.update(data) + e.finalize()
                self.enciphered += 1
        try:
            self.sock.sendto(data, (self.host, self.port))
            self.packets += 1
        except OSError:
            return Gst.FlowReturn.OK
        if self.on_sent is not None:
            self.on_sent(buffer.pts)
        return Gst.FlowReturn.OK


class _VideoSender:
    """What the picture senders share: H.264 in RTP from an appsrc named "src" that a thread of the
    sender's own (_run) feeds, and what report() and the commands read."""

    def __init__(self, description, host, port, status, width, height):
        self.width, self.height = width, height
        self.sending = True
        self.frames = 0
        self.lock = threading.Lock()
        self.stream = RtpStream(description, host, port, status, True, "video")
        self.src = self.stream.pipeline.get_by_name("src")
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.stream.start()
        self.thread.start()

    def stop(self):
        self.running = False
        self.thread.join(2)
        self.stream.stop()


class PictureSender(_VideoSender):
    """The four-colour picture at 30 frames a second, H.264 in RTP; size and sending change live.
    A stamped sender draws each frame's counter (stamp_counter) and notes when the first packet of
    each frame left (CLOCK_MONOTONIC ns), for latency measurements."""

    def __init__(self, host, port, status, width, height, stamped=False):
        super().__init__(
            "appsrc name=src is-live=true format=time do-timestamp=true caps=%s ! videoconvert ! "
            "video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bitrate=1500 ! "
            "video/x-h264,profile=baseline ! rtph264pay config-interval=-1 pt=%d mtu=1200"
            % (self._caps(width, height), VIDEO_PT), host, port, status, width, height)
        self.stamped = stamped
        self.pending = collections.deque()   # counters pushed, not yet sent
        self.sent = []                       # [[counter, first packet sent ns], ...]
        self.last_pts = None
        if stamped:
            self.stream.on_sent = self._on_sent

    @staticmethod
    def _caps(width, height):
        return "video/x-raw,format=RGB,width=%d,height=%d,framerate=%d/1" % (width, height, FPS)

    def set_size(self, width, height):
        with self.lock:
            self.width, self.height = width, height

    def _run(self):
        # Whole pictures are copied by GStreamer, which lets go of the interpreter lock meanwhile:
        # copies made in Python would hold it for milliseconds a frame, and the packet callbacks of
        # every sender of the process (GStreamer threads that need the lock) would wait for them.
        size, base = None, None
        for _ in paced(FPS, lambda: self.running):
            with self.lock:
                want, sending = (self.width, self.height), self.sending
            if sending:
                if want != size:
                    size, base = want, Gst.Buffer.new_wrapped(picture(*want))
                    self.src.set_property("caps", Gst.Caps.from_string(self._caps(*size)))
                if self.stamped:
                    # The encoder neither drops nor reorders frames (no B-frames): the packets of
                    # each new buffer time belong to the oldest counter not yet sent.
                    buffer = base.copy_deep()
                    stamp_counter(buffer, size[0], size[1], self.frames)
                    with self.lock:
                        self.pending.append(self.frames)
                else:
                    buffer = base.copy()  # the picture's memory, shared; times of its own
                self.src.emit("push-buffer", buffer)
                self.frames += 1

    def _on_sent(self, pts):
        if pts == self.last_pts:
            return
        self.last_pts = pts
        now = time.monotonic_ns()
        with self.lock:
            if self.pending:
                self.sent.append([self.pending.popleft(), now])
                del self.sent[:-20000]

    def take_sent(self, clear):
        with self.lock:
            out = list(self.sent)
            if clear:
                self.sent = []
        return out


# A still: the four-colour picture encoded once, as one IDR picture, and sent again and again, for
# sizes no encoder keeps up with live (H.264 codes pictures far beyond what a stream carries,
# 16000x16000 and more). Each picture stands alone: a receiver that loses one (a busy client's
# socket overflows) shows the next, and one of 7680x4320 takes a decoder about 30 ms of a core.
STILL_FPS = 5
_stills = {}


class Still:
    def __init__(self, width, height, unit):
        self.width, self.height, self.unit = width, height, unit


def still(width, height):
    """The still of this size (encoded on first use, kept for the process: about 7 s and 2 GB for
    16000x16000). The picture is made at 16x16 and scaled up nearest-neighbour, so its quadrants stay
    whole without a full-size picture in Python."""
    key = (width, height)
    if key not in _stills:
        ratio = math.gcd(width, height)
        # Converted with the colours a receiver takes for a picture of the full size (the stream
        # does not say), not those of a 16x16 one.
        info = GstVideo.VideoInfo.new()
        info.set_format(GstVideo.VideoFormat.I420, width, height)
        pipeline = Gst.parse_launch(
            "appsrc name=src format=time caps=video/x-raw,format=RGB,width=16,height=16,framerate=%d/1,"
            "pixel-aspect-ratio=%d/%d ! videoconvert ! video/x-raw,format=I420,colorimetry=%s ! "
            "videoscale method=nearest-neighbour ! video/x-raw,width=%d,height=%d,pixel-aspect-ratio=1/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast pass=quant quantizer=20 threads=1 ! "
            "video/x-h264,profile=baseline,stream-format=byte-stream,alignment=au ! appsink name=out sync=false"
            % (STILL_FPS, width // ratio, height // ratio, info.colorimetry.to_string(), width, height))
        src, out = pipeline.get_by_name("src"), pipeline.get_by_name("out")
        pipeline.set_state(Gst.State.PLAYING)
        buffer = Gst.Buffer.new_wrapped(picture(16, 16))
        buffer.pts, buffer.duration = 0, Gst.SECOND // STILL_FPS
        src.emit("push-buffer", buffer)
        src.emit("end-of-stream")
        sample = out.emit("try-pull-sample", 120 * Gst.SECOND)
        pipeline.set_state(Gst.State.NULL)
        if sample is None:
            raise RuntimeError("the %dx%d still was not encoded" % (width, height))
        coded = sample.get_buffer()
        _stills[key] = Still(width, height, coded.extract_dup(0, coded.get_size()))
    return _stills[key]


def still_of(msg):
    """The still a *_still command asks for; None (the live picture) without a width."""
    width, height = int(msg.get("width", 0)), int(msg.get("height", 0))
    return still(width, height) if width > 0 and height > 0 else None


class StillSender(_VideoSender):
    """A still sent again and again, H.264 in RTP; its size is the still's."""

    def __init__(self, host, port, status, still):
        super().__init__(
            "appsrc name=src is-live=true format=time do-timestamp=true "
            "caps=video/x-h264,stream-format=byte-stream,alignment=au ! rtph264pay config-interval=-1 pt=%d mtu=1200"
            % VIDEO_PT, host, port, status, still.width, still.height)
        self.unit = Gst.Buffer.new_wrapped(still.unit)

    def set_size(self, width, height):
        raise ValueError("a still keeps its size: ask for another still")

    def take_sent(self, clear):
        raise ValueError("a still is not stamped")

    def _run(self):
        for _ in paced(STILL_FPS, lambda: self.running):
            with self.lock:
                sending = self.sending
            if sending:
                self.src.emit("push-buffer", self.unit.copy())  # the coded picture, shared; times of its own
                self.frames += 1


def picture_sender(host, port, status, width, height, stamped, still):
    """The sender of a stream: the still when one was asked for, else the live picture."""
    if still is not None:
        return StillSender(host, port, status, still)
    return PictureSender(host, port, status, width, height, stamped=stamped)


def report(sender, audio=None):
    out = {"active": sender is not None}
    if sender is not None:
        out.update({"port": sender.stream.port, "host": sender.stream.host, "frames": sender.frames,
                    "packets": sender.stream.packets, "enciphered": sender.stream.enciphered,
                    "width": sender.width, "height": sender.height, "sending": sender.sending})
    if audio is not None:
        out["audio"] = {"port": audio.port, "packets": audio.packets}
    return out


def wrap_get_pipeline(router, stream_name, make_reply):
    """Puts make_reply(call) in front of "stream_get_pipeline" for one stream; other streams go on
    to the handler the router had."""
    uri = "zvrnet.message.stream_get_pipeline"
    original = router.procedures[uri]

    def handler(call):
        if len(call.args) >= 3 and call.args[2] == stream_name:
            original(call)  # the argument checks
            return make_reply(call)
        return original(call)

    router.register_procedure(uri, handler)


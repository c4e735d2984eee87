"""The hub's receiver for audio out: the AUDIOOUT pipeline text it hands out (Opus in RTP over UDP
to the hub's own address), and a receiver that reads each packet with its type-of-service byte,
deciphers it when the hub's status carries a key, decodes the sound and reports what it heard:
the tone's frequency and level over the newest stretch of sound.

"stream_start" "AUDIOIN" starts a fresh count (the router already follows it with
"pipeline_ready").

Commands:
  audio_stats {clear?, window?}  packets, tos, deciphered, undecipherable, samples, rate, and over
                                 the newest `window` seconds (0.5): frequency (Hz), rms, peak
  audio_text {codec, text}       the text "stream_get_pipeline" answers for AUDIOOUT and that codec
                                 ("[PORT]" becomes the receiver's port; "" answers an empty text;
                                 null forgets it)
  audio_onset {arm?}             arm: wait for sound again; otherwise when (CLOCK_MONOTONIC ns) the
                                 first decoded stretch louder than 0.05 arrived after the arming
                                 (null while none has)"""

import collections
import socket
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

from .control import log  # noqa: E402
from .media import decipher_packet  # noqa: E402

PAYLOAD_TYPE = 97
RATE = 48000
KEPT_SECONDS = 2

# After the client's head (raw audio, converted to what the encoder takes). The payloader is tagged
# for encryption at its source pad, so whole RTP packets travel ciphered. The sink completes its
# change to PLAYING only with the first buffer, as sinks do by default.
AUDIOOUT_TEXT = (
    "[AUDIOSINKELEM]opusenc bitrate=64000 ! rtpopuspay pt=%d name=pay_ENCRYPTION:SRC ! "
    "udpsink host=[HUBIP] port=[PORT] sync=false" % PAYLOAD_TYPE
)


def add_arguments(parser):
    group = parser.add_argument_group("audio")
    group.add_argument("--audio", action="store_true", help="receive audio out (needs --router)")
    group.add_argument("--audio-port", type=int, default=5008)


def start(hub, args):
    if not args.audio:
        return
    router = getattr(hub, "router", None)
    if router is None:
        raise SystemExit("--audio needs --router")
    Gst.init(None)
    hub.audio = Audio(hub, router, args.audio_port)


def tone(samples, rate):
    """Frequency (from rising zero crossings, with some hysteresis), rms and peak of mono samples."""
    if not samples:
        return {"frequency": 0.0, "rms": 0.0, "peak": 0.0}
    peak = max(abs(s) for s in samples)
    rms = (sum(s * s for s in samples) / len(samples)) ** 0.5
    frequency = 0.0
    if peak > 1e-4:
        low, high = -0.1 * peak, 0.1 * peak
        armed = False
        crossings = []
        for i, s in enumerate(samples):
            if s < low:
                armed = True
            elif armed and s > high:
                crossings.append(i)
                armed = False
        if len(crossings) >= 3:
            frequency = (len(crossings) - 1) * rate / float(crossings[-1] - crossings[0])
    return {"frequency": frequency, "rms": rms, "peak": peak}


class Audio:
    def __init__(self, hub, router, port):
        self.hub = hub
        self.router = router
        self.port = port
        self.lock = threading.Lock()
        self.pairs = []          # every pair the status has carried: (label, key, nonce)
        self.texts = {}          # codec -> text, for AUDIOOUT
        self.onset_armed = False
        self.onset_at = None
        self._reset()

        router.pipelines["AUDIOOUT"] = AUDIOOUT_TEXT.replace("[PORT]", str(port))
        original_text = router.pipeline_text

        def pipeline_text(stream, codec):
            if stream == "AUDIOOUT" and codec in self.texts:
                return self.texts[codec]
            return original_text(stream, codec)

        router.pipeline_text = pipeline_text

        uri = "zvrnet.message.stream_start"
        original_start = router.procedures[uri]

        def stream_start(call):
            result = original_start(call)
            if call.args == ["AUDIOIN"]:
                with self.lock:
                    self._reset()
            return result

        router.register_procedure(uri, stream_start)
        self._build_receiver()

        r = hub.register
        r("audio_stats", self.cmd_stats)
        r("audio_text", self.cmd_text)
        r("audio_onset", self.cmd_onset)
        hub.ready_info["audio"] = {"port": port}
        log("audio receiver on", hub.address, port)

    def _reset(self):
        self.packets = 0
        self.tos = {}            # type-of-service byte (decimal text) -> packets
        self.deciphered = {}     # "clear" or the key -> packets
        self.undecipherable = 0
        self.samples = 0
        self.rate = RATE
        self.recent = collections.deque(maxlen=RATE * KEPT_SECONDS)
        self.last_ssrc = None

    # ------------------------------------------------------------------ receiving

    def _build_receiver(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_RECVTOS, 1)
        self.sock.bind((self.hub.address, self.port))
        self.decoder = Gst.parse_launch(
            "appsrc name=rtp is-live=true format=time do-timestamp=true "
            "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=%d ! "
            "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
            "audio/x-raw,format=F32LE,channels=1,rate=%d,layout=interleaved ! "
            "appsink name=pcm emit-signals=true sync=false" % (PAYLOAD_TYPE, RATE))
        self.rtp_src = self.decoder.get_by_name("rtp")
        self.decoder.get_by_name("pcm").connect("new-sample", self._on_pcm)
        self.decoder.set_state(Gst.State.PLAYING)
        threading.Thread(target=self._receive, name="audio-receiver", daemon=True).start()

    def _plausible_rtp(self, data):
        if len(data) < 12 or (data[0] & 0xC0) != 0x80 or (data[1] & 0x7F) != PAYLOAD_TYPE:
            return False
        return self.last_ssrc is None or bytes(data[8:12]) == self.last_ssrc

    def _receive(self):
        while True:
            try:
                raw, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(4))
            except OSError as e:
                log("audio receiver ends:", e)
                return
            tos = None
            for level, kind, data in ancillary:
                if level == socket.IPPROTO_IP and kind == socket.IP_TOS and data:
                    tos = data[0]
            with self.lock:
                self.packets += 1
                label_tos = str(tos) if tos is not None else "none"
                self.tos[label_tos] = self.tos.get(label_tos, 0) + 1
                label, plain = decipher_packet(raw, self.pairs, self.router.model.status, self._plausible_rtp)
                if plain is None:
                    self.undecipherable += 1
                    self.last_ssrc = None
                else:
                    self.deciphered[label] = self.deciphered.get(label, 0) + 1
                    self.last_ssrc = bytes(plain[8:12])
            if plain is not None:
                self.rtp_src.emit("push-buffer", Gst.Buffer.new_wrapped(plain))

    def _on_pcm(self, sink):
        sample = sink.emit("pull-sample")
        buffer = sample.get_buffer()
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        values = memoryview(bytes(mapped.data)).cast("f")
        buffer.unmap(mapped)
        arrived = time.monotonic_ns()
        with self.lock:
            if self.onset_armed and any(abs(v) > 0.05 for v in values):
                self.onset_armed, self.onset_at = False, arrived
            self.samples += len(values)
            self.recent.extend(values)
        return Gst.FlowReturn.OK

    # ------------------------------------------------------------------ control commands

    def cmd_stats(self, msg):
        window = float(msg.get("window", 0.5))
        with self.lock:
            count = min(len(self.recent), int(window * self.rate))
            newest = list(self.recent)[len(self.recent) - count:]
            out = {"packets": self.packets, "tos": dict(self.tos), "deciphered": dict(self.deciphered),
                   "undecipherable": self.undecipherable, "samples": self.samples, "rate": self.rate}
            if msg.get("clear"):
                self._reset()
        out.update(tone(newest, RATE))
        return out

    def cmd_text(self, msg):
        codec = msg.get("codec", "OPUS")
        text = msg.get("text")
        if text is None:
            self.texts.pop(codec, None)
        else:
            self.texts[codec] = text.replace("[PORT]", str(self.port))

    def cmd_onset(self, msg):
        with self.lock:
            if msg.get("arm"):
                self.onset_armed, self.onset_at = True, None
            return {"at": self.onset_at}

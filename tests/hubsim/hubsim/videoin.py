"""The hub's video-in sender: the room's video and sound as the hub sends them to a client. For
each "stream_get_pipeline" "VIDEOIN" it picks two UDP ports on the address the client named,
answers a text with the client's markers ([VIDEOSRCELEM] after the video decoder, [AUDIOSRCELEM]
after the audio capsfilter named AUDIOSRCELEM) and starts sending: the four-colour picture as H.264
in RTP (its UDP source tagged DECRYPTION:SRC, so enciphered when the status has a pair) and a sine
tone as Opus in RTP (in clear: the client deciphers one tagged element per pipeline).

Commands:
  videoin_text {markers, tone, extra}
                                 whether the next text carries the markers (true), the tone's Hz (440),
                                 text appended to the next texts ("" none)
  videoin_size {width, height}   the picture's size, from the next frame on (and for later streams)
  videoin_send {sending}         stop (false) or resume (true) sending pictures
  videoin_stats                  what the senders did
  videoin_stamp {stamped, width?, height?}
                                 for the next streams: counters stamped in the picture and the
                                 picture's first size (640x360 unless given)
  videoin_still {width?, height?}
                                 for the next streams: the picture at this size as a still
                                 encoded now and sent again and again (as screenin_still)
  videoin_sent {clear?}          [[counter, first packet sent ns (CLOCK_MONOTONIC)], ...] of a
                                 stamped stream"""

from . import sender
from .control import log

WIDTH, HEIGHT = 640, 360


def add_arguments(parser):
    group = parser.add_argument_group("video in")
    group.add_argument("--video-in", action="store_true", help="send video in (needs --router)")


def start(hub, args):
    if not args.video_in:
        return
    if getattr(hub, "router", None) is None:
        raise SystemExit("--video-in needs --router")
    sender.Gst.init(None)
    hub.video_in = VideoIn(hub, hub.router)


class VideoIn:
    def __init__(self, hub, router):
        self.router = router
        self.sender = None
        self.stamped = False
        self.audio = None
        self.markers = True
        self.tone = 440
        self.extra = ""
        self.after = ""
        self.parser = True
        self.width, self.height = WIDTH, HEIGHT
        self.still = None
        sender.wrap_get_pipeline(router, "VIDEOIN", self._reply)
        hub.register("videoin_text", self.cmd_text)
        hub.register("videoin_size", self.cmd_size)
        hub.register("videoin_send", self.cmd_send)
        hub.register("videoin_stamp", self.cmd_stamp)
        hub.register("videoin_sent", self.cmd_sent)
        hub.register("videoin_still", self.cmd_still)
        hub.register("videoin_stats", lambda msg: sender.report(self.sender, self.audio))

    def _stop(self):
        if self.sender is not None:
            self.sender.stop()
        if self.audio is not None:
            self.audio.stop()
        self.sender = self.audio = None

    def _reply(self, call):
        host = call.args[0]
        video_port = sender.free_udp_port(host)
        audio_port = sender.free_udp_port(host)
        self._stop()
        status = lambda: self.router.model.status  # noqa: E731
        self.sender = sender.picture_sender(host, video_port, status, self.width, self.height, self.stamped, self.still)
        self.audio = sender.RtpStream(
            "audiotestsrc is-live=true wave=sine freq=%d volume=0.5 ! audio/x-raw,rate=48000,channels=2 ! "
            "opusenc bitrate=64000 frame-size=20 ! rtpopuspay pt=%d" % (self.tone, sender.AUDIO_PT),
            host, audio_port, status, False, "audio")
        self.sender.start()
        self.audio.start()
        log("video in to", host, video_port, audio_port)
        video = ('udpsrc address=%s port=%d caps="%s" name=vsrc_DECRYPTION:SRC ! rtph264depay ! %savdec_h264'
                 % (host, video_port, sender.VIDEO_CAPS, "h264parse ! " if self.parser else "")) + self.after
        audio = ('udpsrc address=%s port=%d caps="%s" ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! '
                 'capsfilter name=AUDIOSRCELEM caps="audio/x-raw,format=F32LE,layout=interleaved,rate=44100,'
                 'channels=2"' % (host, audio_port, sender.AUDIO_CAPS))
        if self.markers:
            text = video + " [VIDEOSRCELEM] " + audio + " [AUDIOSRCELEM]"
        else:
            text = (video + " ! videoconvert ! fakesink name=plainvideo sync=false " + audio +
                    " ! fakesink name=plainaudio sync=false")
        if self.extra:
            text += " " + self.extra
        return [text.encode("utf-8")]

    def cmd_still(self, msg):
        self.still = sender.still_of(msg)

    def cmd_size(self, msg):
        self.width, self.height = int(msg["width"]), int(msg["height"])
        if self.sender is not None:
            self.sender.set_size(self.width, self.height)

    def cmd_send(self, msg):
        if self.sender is None:
            raise ValueError("no video-in stream")
        with self.sender.lock:
            self.sender.sending = bool(msg.get("sending", True))

    def cmd_text(self, msg):
        if "markers" in msg:
            self.markers = bool(msg["markers"])
        if "tone" in msg:
            self.tone = int(msg["tone"])
        if "extra" in msg:
            self.extra = str(msg["extra"])
        if "after" in msg:
            self.after = str(msg["after"])
        if "parser" in msg:
            self.parser = bool(msg["parser"])

    def cmd_stamp(self, msg):
        self.stamped = bool(msg.get("stamped", True))
        self.width, self.height = int(msg.get("width", WIDTH)), int(msg.get("height", HEIGHT))

    def cmd_sent(self, msg):
        if self.sender is None:
            raise ValueError("no stream")
        return {"sent": self.sender.take_sent(bool(msg.get("clear")))}

"""The hub's screen-in sender: the presenter's screen as the hub relays it to a viewer. For each
"stream_get_pipeline" "SCREENIN" it picks a UDP port on the address the client named, answers an
H.264 text whose UDP source is tagged DECRYPTION:SRC, and starts sending the four-colour picture
there (sender.py), enciphered with the status's pair when it carries one.

Commands:
  screenin_size {width, height}   the picture's size from the next frame on
  screenin_send {sending}         stop (false) or resume (true) sending pictures
  screenin_stats                  what the sender did (port, frames, packets, enciphered, size)
  screenin_stamp {stamped, width?, height?}
                                  for the next streams: counters stamped in the picture and the
                                  picture's first size (640x360 unless given)
  screenin_sent {clear?}          [[counter, first packet sent ns (CLOCK_MONOTONIC)], ...] of a
                                  stamped stream
  screenin_still {width?, height?}
                                  for the next streams: the picture at this size as a still
                                  encoded now (one IDR picture) and sent again and again
                                  (sender.still; seconds for the largest sizes, while the hub
                                  answers nothing else); without a size the live picture again
  screenin_text {prefix?, after?} for the next streams: text put in front of the hub's text, and
                                  more text after the decoder, in front of the client's tail (""
                                  none; a key left out keeps its text): a hub's text that does
                                  more than decode"""

from . import sender
from .control import log

WIDTH, HEIGHT = 640, 360


def add_arguments(parser):
    group = parser.add_argument_group("screen in")
    group.add_argument("--screen-in", action="store_true", help="send screen in (needs --router)")


def start(hub, args):
    if not args.screen_in:
        return
    if getattr(hub, "router", None) is None:
        raise SystemExit("--screen-in needs --router")
    sender.Gst.init(None)
    hub.screen_in = ScreenIn(hub, hub.router)


class ScreenIn:
    def __init__(self, hub, router):
        self.router = router
        self.sender = None
        self.stamped, self.first_size = False, (WIDTH, HEIGHT)
        self.prefix, self.after = "", ""
        self.parser = True
        self.still = None
        sender.wrap_get_pipeline(router, "SCREENIN", self._reply)
        hub.register("screenin_size", self.cmd_size)
        hub.register("screenin_send", self.cmd_send)
        hub.register("screenin_stamp", self.cmd_stamp)
        hub.register("screenin_sent", self.cmd_sent)
        hub.register("screenin_text", self.cmd_text)
        hub.register("screenin_still", self.cmd_still)
        hub.register("screenin_stats", lambda msg: sender.report(self.sender))

    def _reply(self, call):
        host = call.args[0]
        port = sender.free_udp_port(host)
        if self.sender is not None:
            self.sender.stop()
        self.sender = sender.picture_sender(host, port, lambda: self.router.model.status, *self.first_size,
                                            self.stamped, self.still)
        self.sender.start()
        log("screen in to", host, port)
        text = ('udpsrc address=%s port=%d caps="%s" name=src_DECRYPTION:SRC ! rtph264depay ! %savdec_h264'
                % (host, port, sender.VIDEO_CAPS, "h264parse ! " if self.parser else "")) + self.after
        if self.prefix:
            text = self.prefix + " " + text
        return [text.encode("utf-8")]

    def cmd_text(self, msg):
        self.prefix = str(msg.get("prefix", self.prefix))
        self.after = str(msg.get("after", self.after))
        self.parser = bool(msg.get("parser", self.parser))

    def cmd_still(self, msg):
        self.still = sender.still_of(msg)

    def cmd_size(self, msg):
        if self.sender is None:
            raise ValueError("no screen-in stream")
        self.sender.set_size(int(msg["width"]), int(msg["height"]))

    def cmd_send(self, msg):
        if self.sender is None:
            raise ValueError("no screen-in stream")
        with self.sender.lock:
            self.sender.sending = bool(msg.get("sending", True))

    def cmd_stamp(self, msg):
        self.stamped = bool(msg.get("stamped", True))
        self.first_size = (int(msg.get("width", WIDTH)), int(msg.get("height", HEIGHT)))

    def cmd_sent(self, msg):
        if self.sender is None:
            raise ValueError("no stream")
        return {"sent": self.sender.take_sent(bool(msg.get("clear")))}

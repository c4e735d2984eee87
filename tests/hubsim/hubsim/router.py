"""The hub's WAMP router and callee: a TLS WebSocket server on <address>:8443, path /ws, speaking
"wamp.2.msgpack" and "wamp.2.json" (or what --subprotocols allows), with every procedure and topic
of the hub protocol, heart beats on a timer, status broadcasts, fault switches for the tests and a
record of every message received. It also serves the hub's log archive at /logs/<name>.

Autobahn's WebSocket server carries the frames; autobahn's WAMP message classes and serializers
read and write them. The router itself is small: one realm-less broker and one callee.

Other modules reach it as hub.router once start() has run: see README.md, "Router hooks"."""

import random
import shutil
import tempfile
import traceback

from autobahn.twisted.resource import WebSocketResource
from autobahn.twisted.websocket import WebSocketServerFactory, WebSocketServerProtocol
from autobahn.wamp import message as wmsg
from autobahn.wamp.exception import ProtocolError
from autobahn.wamp.role import RoleBrokerFeatures, RoleDealerFeatures
from autobahn.wamp.serializer import JsonSerializer, MsgPackSerializer
from twisted.internet import reactor, ssl, task
from twisted.web.resource import NoResource, Resource
from twisted.web.static import Data
from twisted.web.server import Site

from . import certs, procedures
from .control import log
from .hubmodel import HubModel
from .wire import from_control, to_control, wire_shape, wire_type

SERIALIZERS = {"wamp.2.msgpack": MsgPackSerializer, "wamp.2.json": JsonSerializer}
MESSAGE_NAMES = {code: cls.__name__.upper() for code, cls in JsonSerializer.MESSAGE_TYPE_MAP.items()}

TOPIC = "zvrnet.broadcast."
HEART_BEAT = TOPIC + "heart_beat"
STATUS_CHANGED = TOPIC + "status_changed"
PIPELINE_READY = TOPIC + "pipeline_ready"
LOGS_READY = TOPIC + "logs_ready"

MAX_ID = 2 ** 53

# Where Arguments stand (ArgumentsKw follow) in the messages the router sends that carry them.
_ARGUMENT_PLACES = {wmsg.Result: 3, wmsg.Event: 4, wmsg.Error: 5}
MAX_RECORDED = 10000  # the oldest received messages are forgotten beyond this

# What the hub hands out for each stream until a test or the media module says otherwise.
DEFAULT_PIPELINES = {
    "SCREENOUT": "h264parse ! rtph264pay config-interval=1 pt=96 ! udpsink host=[HUBIP] port=5004",
    "VIDEOOUT": "rtph264pay config-interval=1 pt=96 ! udpsink host=[HUBIP] port=5006",
    "AUDIOOUT": "opusenc ! rtpopuspay pt=97 ! udpsink host=[HUBIP] port=5008",
    "SCREENIN": "udpsrc port=5010 ! application/x-rtp,media=video,encoding-name=H264 ! rtph264depay ! h264parse",
    "VIDEOIN": "udpsrc port=5012 ! application/x-rtp,media=video,encoding-name=H264 ! rtph264depay ! h264parse",
    "AUDIOIN": "udpsrc port=5014 ! application/x-rtp,media=audio,encoding-name=OPUS ! rtpopusdepay ! opusdec",
}


def add_arguments(parser):
    group = parser.add_argument_group("router")
    group.add_argument("--router", action="store_true", help="serve the hub's WAMP session")
    group.add_argument("--wamp-port", type=int, default=8443)
    group.add_argument("--subprotocols", default="wamp.2.msgpack,wamp.2.json",
                       help="the WebSocket subprotocols the router agrees to, comma-separated")
    group.add_argument("--json-only", action="store_true", help="agree to wamp.2.json only")
    group.add_argument("--realm", action="append", default=[],
                       help="a realm the router serves (repeatable); any realm when none is given")
    group.add_argument("--cert-address", help="the address the server certificate names (default: --address)")
    group.add_argument("--self-signed", action="store_true", help="a self-signed server certificate")
    group.add_argument("--cert-common-name-only", action="store_true",
                       help="the server certificate names its address in its common name, with no subjectAltName")
    group.add_argument("--heart-beat", type=float, default=2.0, help="seconds between heart beats; 0 for none")


def start(hub, args):
    if not args.router:
        return
    hub.router = Router(hub, args)
    hub.router.listen()


def _random_id():
    return random.randint(1, MAX_ID)


def _describe(raw):
    """The recorded view of one received message: its code, name, value, wire types, and the
    fields a test looks at most."""
    out = {"raw": to_control(raw), "wire": wire_shape(raw)}
    if not isinstance(raw, list) or not raw or wire_type(raw[0]) != "int":
        return out
    code = raw[0]
    out.update(code=code, name=MESSAGE_NAMES.get(code, "UNKNOWN"))

    def at(i, default=None):
        return raw[i] if len(raw) > i else default

    if code in (wmsg.Call.MESSAGE_TYPE, wmsg.Publish.MESSAGE_TYPE):
        args = at(4, [])
        out.update(options=to_control(at(2)), args=to_control(args), kwargs=to_control(at(5, {})),
                   argTypes=[wire_type(a) for a in args] if isinstance(args, list) else wire_type(args))
        out["procedure" if code == wmsg.Call.MESSAGE_TYPE else "topic"] = at(3)
    elif code == wmsg.Subscribe.MESSAGE_TYPE:
        out.update(topic=at(3), options=to_control(at(2)))
    elif code == wmsg.Unsubscribe.MESSAGE_TYPE:
        out.update(subscription=at(2))
    elif code == wmsg.Hello.MESSAGE_TYPE:
        out.update(realm=at(1), details=to_control(at(2)))
    elif code in (wmsg.Goodbye.MESSAGE_TYPE, wmsg.Abort.MESSAGE_TYPE):
        out.update(details=to_control(at(1)), reason=at(2))
    return out


class RouterProtocol(WebSocketServerProtocol):
    """One client connection. It owns the connection's serializer and its WAMP session state."""

    router = None  # set on the factory's class

    def __init__(self):
        super().__init__()
        self.serializer = None
        self.subprotocol = None
        self.hello = None          # the HELLO, once received
        self.session_id = None     # set with the WELCOME
        self.goodbye_sent = False
        self.open = False

    # --- WebSocket
    def onConnect(self, request):
        # The client lists its subprotocols in its order of preference; the router agrees to the
        # first it speaks, or to none (the client must then close).
        for offered in request.protocols:
            if offered in self.router.subprotocols:
                self.subprotocol = offered
                self.serializer = SERIALIZERS[offered]()
                return offered
        return None

    def onOpen(self):
        self.open = True
        self.router.connections.add(self)

    def onMessage(self, payload, isBinary):
        self.router.received(self, payload, isBinary)

    def onClose(self, wasClean, code, reason):
        self.open = False
        self.router.connection_closed(self)

    # --- sending
    def can_send(self):
        # From the closing handshake on (ours after a GOODBYE, or the client's) the session is still
        # listed until the connection ends, but autobahn refuses to send: a heart beat or a status
        # broadcast that met such a session raised, and the heart beat's timer stopped for good.
        return self.open and self.state == WebSocketServerProtocol.STATE_OPEN

    def send(self, msg):
        if self.can_send():
            if self.router.null_arguments and type(msg) in _ARGUMENT_PLACES:
                # Some routers write null for the arguments they do not give: both places filled.
                raw = msg.marshal()
                self.send_raw(raw + [None] * (_ARGUMENT_PLACES[type(msg)] + 2 - len(raw)))
                return
            payload, binary = self.serializer.serialize(msg)
            self.sendMessage(payload, binary)

    def send_raw(self, value):
        """Any value through the serializer, even one that is no WAMP message."""
        if self.can_send():
            objser = self.serializer._serializer
            self.sendMessage(objser.serialize(value), objser.BINARY)

    def send_frame(self, payload, binary):
        if self.can_send():
            self.sendMessage(payload, binary)

    def close(self):
        if self.open:
            self.sendClose(1000)

    def drop(self):
        """Ends the TCP connection at once, without a WebSocket close."""
        if self.transport is not None:
            self.transport.abortConnection()


class Router:
    def __init__(self, hub, args):
        self.hub = hub
        self.address = hub.address
        self.port = args.wamp_port
        self.subprotocols = ["wamp.2.json"] if args.json_only else [p for p in args.subprotocols.split(",") if p]
        self.realms = set(args.realm)
        self.model = HubModel()
        self.model.on_change = self.status_changed
        self.procedures = dict(procedures.HANDLERS)
        self.pipelines = dict(DEFAULT_PIPELINES)
        self.pipeline_ready = {"enabled": True, "delay": 0.05}
        # "pipeline_ready" events answered to a "stream_start" and not yet published.
        self.pipeline_ready_pending = 0
        self.logs = {"available": False, "name": "hub-logs_1.zip", "content": b"PK\x05\x06" + b"\x00" * 18,
                     "url": None, "ready_delay": 0.05, "downloads": [], "held": []}
        self.connections = set()
        self.sessions = {}       # session id -> RouterProtocol
        self.topic_ids = {}      # topic -> subscription id
        self.subscribers = {}    # subscription id -> set of session ids
        self.record = []
        self.seq = 0
        self.faults = {}         # procedure -> fault switches
        self.welcome = {"mode": "normal"}
        self.held_hellos = []    # connections whose HELLO waits for wamp_welcome_release
        self.null_arguments = False  # write null for absent Arguments and ArgumentsKw
        self._status_pending = False
        self.status_broadcasts = True  # a hub that tells its status only when asked: False
        self.heart_beat_interval = args.heart_beat
        self.heart_beat = task.LoopingCall(self.beat)

        self.pki_dir = tempfile.mkdtemp(prefix="hubsim-pki-")
        reactor.addSystemEventTrigger("after", "shutdown", shutil.rmtree, self.pki_dir, True)
        self.cert_address = args.cert_address or self.address
        self.pki = certs.make(self.pki_dir, self.address, self.cert_address, args.self_signed,
                              common_name_only=args.cert_common_name_only)
        from . import commands  # it reads this module's names: imported once both exist
        commands.register(self)

    # ------------------------------------------------------------------ serving

    def listen(self):
        factory = WebSocketServerFactory("wss://%s:%d/ws" % (self.address, self.port))
        factory.protocol = type("HubRouterProtocol", (RouterProtocol,), {"router": self})
        factory.setProtocolOptions(maxMessagePayloadSize=16 * 1024 * 1024, autoPingInterval=0)
        root = Resource()
        root.putChild(b"ws", WebSocketResource(factory))
        root.putChild(b"logs", _LogsResource(self))
        with open(self.pki["cert"], "rb") as c, open(self.pki["key"], "rb") as k:
            options = ssl.PrivateCertificate.loadPEM(c.read() + k.read()).options()
        reactor.listenSSL(self.port, Site(root), options, interface=self.address)
        self.set_heart_beat(self.heart_beat_interval, True)
        self.hub.ready_info["wamp"] = {
            "port": self.port,
            "url": "wss://%s:%d/ws" % (self.address, self.port),
            "subprotocols": self.subprotocols,
            "ca": self.pki["ca"],
            "cert": self.pki["cert"],
            "certAddress": self.cert_address,
        }
        log("router on", self.address, self.port, self.subprotocols)

    # ------------------------------------------------------------------ hooks for other modules

    def register_procedure(self, uri, handler):
        """handler(procedures.Call) -> list of positional results; raise procedures.Refused for an error.
        Replaces the handler the router had for that URI."""
        self.procedures[uri] = handler

    def publish(self, topic, args=None, kwargs=None, sessions=None, exclude=None):
        """An event to every subscriber of the topic (or only those of `sessions`)."""
        sub_id = self.topic_ids.get(topic)
        if sub_id is None:
            return 0
        targets = set(self.subscribers.get(sub_id, ()))
        if sessions is not None:
            targets &= set(sessions)
        targets.discard(exclude)
        publication = _random_id()
        for sid in targets:
            self.sessions[sid].send(wmsg.Event(sub_id, publication, args=args or None, kwargs=kwargs or None))
        return len(targets)

    def patch_status(self, fields):
        """Sets HubStatus keys (any values, malformed ones included) and broadcasts the status."""
        self.model.status.update(fields)
        self.model.changed()

    def pipeline_text(self, stream, codec):
        return self.pipelines.get(stream, "")

    def later_pipeline_ready(self, session_id, word):
        if self.pipeline_ready["enabled"]:
            self.pipeline_ready_pending += 1
            reactor.callLater(self.pipeline_ready["delay"], self._publish_pipeline_ready, word, session_id)

    def _publish_pipeline_ready(self, word, session_id):
        self.pipeline_ready_pending -= 1
        self.publish(PIPELINE_READY, [word], None, [session_id])

    def logs_available(self):
        return bool(self.logs["available"])

    def logs_url(self):
        """Where the log archive is served, with the placeholder the client replaces by the hub's address."""
        if self.logs["url"] is not None:
            return self.logs["url"]
        return "https://[HUBIP]:%d/logs/%s" % (self.port, self.logs["name"])

    def later_logs_ready(self, session_id):
        if self.logs["ready_delay"] is None:
            self.logs["held"].append(session_id)
        else:
            reactor.callLater(self.logs["ready_delay"], self.publish_logs_ready, session_id)

    def publish_logs_ready(self, session_id):
        """logs_ready to the session that asked; how many sessions heard it (0 once it has gone)."""
        return self.publish(LOGS_READY, [self.logs_url().encode("utf-8")], None, [session_id])

    # ------------------------------------------------------------------ status and heart beat

    def status_changed(self):
        # Changes made in one turn of the reactor go out as one event, after the call's result.
        if self.status_broadcasts and not self._status_pending:
            self._status_pending = True
            reactor.callLater(0, self._broadcast_status)

    def _broadcast_status(self):
        self._status_pending = False
        self.publish(STATUS_CHANGED, [self.model.snapshot()])

    def beat(self):
        self.publish(HEART_BEAT)

    def set_heart_beat(self, interval, enabled):
        if self.heart_beat.running:
            self.heart_beat.stop()
        self.heart_beat_interval = interval
        if enabled and interval > 0:
            self.heart_beat.start(interval, now=False)

    # ------------------------------------------------------------------ receiving

    def _record(self, proto, entry):
        self.seq += 1
        entry.update(seq=self.seq, session=proto.session_id, serialization=proto.subprotocol)
        self.record.append(entry)
        if len(self.record) > MAX_RECORDED:
            del self.record[:len(self.record) - MAX_RECORDED]

    def received(self, proto, payload, binary):
        base = {"frame": "binary" if binary else "text", "size": len(payload)}
        if proto.serializer is None:
            self._record(proto, dict(base, undecodable=True))
            return
        try:
            raw = proto.serializer._serializer.unserialize(payload)[0]
        except Exception as exc:
            self._record(proto, dict(base, undecodable=True))
            self.violation(proto, "undecodable frame: %s" % exc)
            return
        self._record(proto, dict(base, **_describe(raw)))
        try:
            if not isinstance(raw, list) or not raw or wire_type(raw[0]) != "int":
                raise ProtocolError("not a WAMP message")
            klass = proto.serializer.MESSAGE_TYPE_MAP.get(raw[0])
            if klass is None:
                raise ProtocolError("unknown message code %r" % (raw[0],))
            msg = klass.parse(raw)
        except ProtocolError as exc:
            self.violation(proto, str(exc))
            return
        self.dispatch(proto, msg)

    def violation(self, proto, what):
        log("protocol violation:", what)
        proto.send(wmsg.Abort("wamp.error.protocol_violation", message=what))
        proto.close()

    def dispatch(self, proto, msg):
        if isinstance(msg, wmsg.Hello):
            if proto.hello is not None:
                self.violation(proto, "a second HELLO")
            else:
                self.on_hello(proto, msg)
            return
        if proto.session_id is None:
            if isinstance(msg, wmsg.Abort):
                proto.close()
            else:
                self.violation(proto, "%s before the session" % type(msg).__name__)
            return
        if isinstance(msg, wmsg.Goodbye):
            if not proto.goodbye_sent:
                proto.send(wmsg.Goodbye("wamp.close.goodbye_and_out"))
            proto.close()
        elif isinstance(msg, wmsg.Abort):
            proto.close()
        elif isinstance(msg, wmsg.Call):
            self.on_call(proto, msg)
        elif isinstance(msg, wmsg.Subscribe):
            sub_id = self.topic_ids.setdefault(msg.topic, _random_id())
            self.subscribers.setdefault(sub_id, set()).add(proto.session_id)
            proto.send(wmsg.Subscribed(msg.request, sub_id))
        elif isinstance(msg, wmsg.Unsubscribe):
            holders = self.subscribers.get(msg.subscription, set())
            if proto.session_id in holders:
                holders.discard(proto.session_id)
                proto.send(wmsg.Unsubscribed(msg.request))
            else:
                proto.send(wmsg.Error(wmsg.Unsubscribe.MESSAGE_TYPE, msg.request, "wamp.error.no_such_subscription"))
        elif isinstance(msg, wmsg.Publish):
            publication = _random_id()
            exclude = proto.session_id if msg.exclude_me is not False else None
            self.publish(msg.topic, msg.args, msg.kwargs, exclude=exclude)
            if msg.acknowledge:
                proto.send(wmsg.Published(msg.request, publication))
        else:
            self.violation(proto, "%s is not for a router" % type(msg).__name__)

    def on_hello(self, proto, msg):
        proto.hello = msg
        if self.realms and msg.realm not in self.realms:
            proto.send(wmsg.Abort("wamp.error.no_such_realm", message="no realm %s" % msg.realm))
            proto.close()
            return
        mode = self.welcome.get("mode", "normal")
        if mode == "normal":
            self.send_welcome(proto)
        elif mode == "hold":
            self.held_hellos.append(proto)
        elif mode == "abort":
            self.send_closing(proto, wmsg.Abort.MESSAGE_TYPE, self.welcome.get("reason", "wamp.error.not_authorized"),
                              self.welcome.get("details", {}))
        # "missing": no answer at all

    def send_welcome(self, proto):
        if not proto.open:
            return
        sid = self.welcome.pop("session_id", None) or _random_id()
        proto.session_id = sid
        self.sessions[sid] = proto
        proto.send(wmsg.Welcome(sid, {"broker": RoleBrokerFeatures(), "dealer": RoleDealerFeatures()},
                                realm=proto.hello.realm))
        self.hub.emit({"event": "wamp", "what": "welcome", "session": sid, "subprotocol": proto.subprotocol})

    def send_closing(self, proto, code, reason, details):
        """GOODBYE or ABORT with any reason and details. After a GOODBYE the router waits for the
        client's answer; after an ABORT it closes."""
        proto.send_raw([code, from_control(details or {}), reason])
        if code == wmsg.Goodbye.MESSAGE_TYPE:
            proto.goodbye_sent = True
            reactor.callLater(2.0, proto.close)
        else:
            proto.close()

    def on_call(self, proto, msg):
        fault = self.take_fault(msg.procedure)
        if fault.get("drop"):
            proto.drop()
            return
        if fault.get("no_reply"):
            return
        delay = float(fault.get("delay", 0))
        if delay > 0:
            reactor.callLater(delay, self.answer_call, proto, msg, fault)
        else:
            self.answer_call(proto, msg, fault)

    def answer_call(self, proto, msg, fault):
        if not proto.open:
            return
        if "error" in fault:
            error_args = from_control(fault.get("error_args")) or None
            proto.send(wmsg.Error(wmsg.Call.MESSAGE_TYPE, msg.request, fault["error"], args=error_args))
            return
        if "result" in fault:
            # Whatever the test wants as the positional results, well formed or not.
            raw = [wmsg.Result.MESSAGE_TYPE, msg.request, {}, from_control(fault["result"])]
            if "result_kwargs" in fault:
                raw.append(from_control(fault["result_kwargs"]))
            proto.send_raw(raw)
            return
        handler = self.procedures.get(msg.procedure)
        if handler is None:
            proto.send(wmsg.Error(wmsg.Call.MESSAGE_TYPE, msg.request, "wamp.error.no_such_procedure"))
            return
        try:
            results = handler(procedures.Call(proto.session_id, msg.args, self))
        except procedures.Refused as refused:
            proto.send(wmsg.Error(wmsg.Call.MESSAGE_TYPE, msg.request, refused.uri, args=[str(refused)]))
            return
        except Exception:
            log("procedure", msg.procedure, "failed:", traceback.format_exc())
            proto.send(wmsg.Error(wmsg.Call.MESSAGE_TYPE, msg.request, "wamp.error.runtime_error"))
            return
        proto.send(wmsg.Result(msg.request, args=list(results) if results else None))

    def take_fault(self, procedure):
        fault = self.faults.get(procedure)
        if fault is None:
            return {}
        if "times" in fault:
            fault["times"] -= 1
            if fault["times"] <= 0:
                del self.faults[procedure]
        return fault

    def connection_closed(self, proto):
        self.connections.discard(proto)
        sid = proto.session_id
        if sid is None or self.sessions.get(sid) is not proto:
            return
        del self.sessions[sid]
        for holders in self.subscribers.values():
            holders.discard(sid)
        # A hub lets a client go whose connection ended.
        self.model.leave(sid)
        self.hub.emit({"event": "wamp", "what": "closed", "session": sid})

class _LogsResource(Resource):
    """/logs/<name>: the hub's log archive, while there is one."""

    def __init__(self, router):
        super().__init__()
        self.router = router

    def getChild(self, name, request):
        logs = self.router.logs
        logs["downloads"].append(name.decode("utf-8", "replace"))
        if logs["available"] and name.decode("utf-8", "replace") == logs["name"]:
            content = logs["content"]
            return Data(content if isinstance(content, bytes) else str(content).encode("utf-8"), "application/zip")
        return NoResource()

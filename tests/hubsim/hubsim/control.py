"""The control channel: JSON lines on standard input and output, and the command registry."""

import json
import sys
import traceback

from twisted.internet import reactor, stdio
from twisted.protocols import basic


def log(*parts):
    print("[hubsim]", *parts, file=sys.stderr, flush=True)


class Hub:
    """Shared state of one simulated hub. Modules register commands and put what they serve into
    `ready_info`, which the ready event reports."""

    def __init__(self, args):
        self.args = args
        self.address = args.address
        self.commands = {}
        self.ready_info = {"address": self.address}
        self._out = None
        self.register("help", lambda msg: {"commands": sorted(self.commands)})
        self.register("quit", self._quit)

    def register(self, name, handler):
        """handler(message dict) -> dict merged into the reply; raise to answer ok=false."""
        if name in self.commands:
            raise ValueError("command registered twice: " + name)
        self.commands[name] = handler

    def emit(self, obj):
        """Writes one JSON line to the controller."""
        if self._out is not None:
            self._out.sendLine(json.dumps(obj, default=repr).encode())

    def announce_ready(self):
        self.emit(dict(self.ready_info, event="ready"))

    def _quit(self, msg):
        reactor.callLater(0, reactor.stop)
        return {}

    def handle(self, msg):
        reply = {"id": msg.get("id")}
        name = msg.get("cmd")
        handler = self.commands.get(name)
        if handler is None:
            reply.update(ok=False, error="unknown command: %r" % (name,))
            return reply
        try:
            result = handler(msg) or {}
            reply.update(result)
            reply["ok"] = True
        except Exception as exc:  # a bad command must not end the hub
            log("command", name, "failed:", traceback.format_exc())
            reply.update(ok=False, error=str(exc))
        return reply


class _ControlProtocol(basic.LineReceiver):
    delimiter = b"\n"
    MAX_LENGTH = 16 * 1024 * 1024

    def __init__(self, hub):
        self.hub = hub

    def connectionMade(self):
        self.hub._out = self

    def lineReceived(self, line):
        line = line.strip()
        if not line:
            return
        try:
            msg = json.loads(line)
        except ValueError as exc:
            self.hub.emit({"ok": False, "error": "bad json: %s" % exc})
            return
        self.hub.emit(self.hub.handle(msg))

    def connectionLost(self, reason=None):
        # The controller went away: the hub has no reason to live on.
        if reactor.running:
            reactor.stop()


def serve_stdio(hub):
    stdio.StandardIO(_ControlProtocol(hub))

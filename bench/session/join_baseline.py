"""The baseline of the join benchmark: the same exchange as the client's join with a code, made by a
bare client of the simulated hub's own stack (autobahn on twisted): TLS and WebSocket, HELLO and
WELCOME, "client_connect" with the code, "get_status", then "client_disconnect" and the end of the
session before the next round.

  join_baseline.py ADDRESS CA_PEM CODE ROUNDS

Prints one JSON line per round with CLOCK_MONOTONIC ns: start (before connecting), welcome,
admitted (the client_connect result), status (the get_status result)."""

import json
import sys
import time

from autobahn.twisted.wamp import ApplicationSession
from autobahn.twisted.websocket import WampWebSocketClientFactory, connectWS
from autobahn.wamp.serializer import MsgPackSerializer
from autobahn.wamp.types import ComponentConfig
from twisted.internet import defer, reactor, ssl


def main():
    address, ca_path, code, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    with open(ca_path, "rb") as f:
        trust = ssl.Certificate.loadPEM(f.read())
    url = "wss://%s:8443/ws" % address

    @defer.inlineCallbacks
    def one_round():
        marks = {"start": time.monotonic_ns()}
        done = defer.Deferred()

        class Session(ApplicationSession):
            @defer.inlineCallbacks
            def onJoin(self, details):
                marks["welcome"] = time.monotonic_ns()
                try:
                    admission = yield self.call("zvrnet.message.client_connect", code, b"Ann", "MAC")
                    marks["admitted"] = time.monotonic_ns()
                    if not admission or not admission.get("connected"):
                        raise RuntimeError("not admitted: %r" % (admission,))
                    status = yield self.call("zvrnet.message.get_status")
                    marks["status"] = time.monotonic_ns()
                    if not isinstance(status, dict):
                        raise RuntimeError("no status: %r" % (status,))
                    yield self.call("zvrnet.message.client_disconnect")
                except Exception as e:  # noqa: BLE001
                    marks["error"] = str(e)
                self.leave()

            def onDisconnect(self):
                if not done.called:
                    done.callback(None)

        factory = WampWebSocketClientFactory(lambda: Session(ComponentConfig("ZVR")), url=url,
                                             serializers=[MsgPackSerializer()])
        connectWS(factory, ssl.optionsForClientTLS(address, trustRoot=trust))
        yield done
        print(json.dumps(marks), flush=True)

    @defer.inlineCallbacks
    def run():
        try:
            for _ in range(rounds):
                yield one_round()
                d = defer.Deferred()
                reactor.callLater(0.2, d.callback, None)
                yield d
        finally:
            reactor.stop()

    reactor.callWhenRunning(run)
    reactor.run()


if __name__ == "__main__":
    main()

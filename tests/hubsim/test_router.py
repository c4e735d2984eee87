"""The simulated hub's router over the network, as its clients meet it: a WAMP peer on a WebSocket
of its own (written out here, so that it can misbehave in ways a well-made client never does)."""

import base64
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ADDRESS = "127.0.20.61"
HEART_BEAT = "zvrnet.broadcast.heart_beat"
HELLO, WELCOME, GOODBYE, EVENT, SUBSCRIBE, SUBSCRIBED = 1, 2, 6, 36, 32, 33
TEXT, CLOSE = 0x1, 0x8


class Peer:
    """One WAMP session over JSON, with the WebSocket framing done by hand."""

    def __init__(self, ca):
        context = ssl.create_default_context(cafile=ca)
        raw = socket.create_connection((ADDRESS, 8443), timeout=10)
        self.sock = context.wrap_socket(raw, server_hostname=ADDRESS)
        self.pending = b""
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET /ws HTTP/1.1\r\nHost: %s:8443\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: wamp.2.json\r\n\r\n"
            % (ADDRESS, key)).encode())
        while b"\r\n\r\n" not in self.pending:
            self._fill()
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError("no WebSocket: %r" % head)

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.pending += data

    def _take(self, n):
        while len(self.pending) < n:
            self._fill()
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def frame(self):
        """(opcode, payload) of the next frame from the router (which never masks)."""
        first, second = self._take(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._take(8))[0]
        return first & 0x0F, self._take(length)

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        if len(payload) < 126:
            head = struct.pack("!BB", 0x80 | TEXT, 0x80 | len(payload))
        else:
            head = struct.pack("!BBH", 0x80 | TEXT, 0x80 | 126, len(payload))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def message(self):
        """The next WAMP message; None when the router closes the WebSocket instead."""
        opcode, payload = self.frame()
        return None if opcode == CLOSE else json.loads(payload)

    def expect(self, code):
        message = self.message()
        while message is not None and message[0] == EVENT:  # events may come in between
            message = self.message()
        if message is None or message[0] != code:
            raise AssertionError("expected message %d, got %r" % (code, message))
        return message

    def join_and_subscribe(self, topic):
        self.send([HELLO, "ZVR", {"roles": {"subscriber": {}, "publisher": {}}}])
        self.expect(WELCOME)
        self.send([SUBSCRIBE, 1, {}, topic])
        return self.expect(SUBSCRIBED)[2]


class Router(unittest.TestCase):
    def setUp(self):
        self.stderr = tempfile.TemporaryFile()
        self.hub = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "hubsim.py"), "--address", ADDRESS, "--router",
             "--heart-beat", "0.1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        ready = json.loads(self.hub.stdout.readline())
        self.assertEqual(ready.get("event"), "ready", ready)
        self.ca = ready["wamp"]["ca"]

    def tearDown(self):
        self.hub.stdin.close()  # the end of its input ends the hub
        self.hub.wait(10)
        self.hub.stdout.close()
        self.stderr.close()

    def peer(self):
        peer = Peer(self.ca)
        self.addCleanup(peer.sock.close)
        return peer

    def hub_log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def test_a_session_that_closes_stops_no_heart_beat(self):
        leaving = self.peer()
        leaving.join_and_subscribe(HEART_BEAT)

        # The router answers the GOODBYE and starts the closing handshake. This peer never answers
        # it, so its session stays listed, and closing, until the router gives up on it (about a
        # second: some ten heart beats).
        leaving.send([GOODBYE, {}, "wamp.close.close_realm"])
        self.assertEqual(leaving.expect(GOODBYE)[2], "wamp.close.goodbye_and_out")
        self.assertIsNone(leaving.message(), "the router closes the WebSocket after its GOODBYE")
        with self.assertRaises(EOFError):  # the router ends the connection it waited for in vain
            while True:
                leaving.frame()

        # A session that comes afterwards hears the hub.
        coming = self.peer()
        subscription = coming.join_and_subscribe(HEART_BEAT)
        coming.sock.settimeout(5)
        try:
            while True:
                message = coming.message()
                if message is not None and message[0] == EVENT and message[1] == subscription:
                    break
        except (socket.timeout, EOFError):
            self.fail("no heart beat after a session closed\n" + self.hub_log())

if __name__ == "__main__":
    sys.exit(unittest.main())

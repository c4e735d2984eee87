"""The hub's discovery responder: answers the five-byte probe on UDP port 6000 with a reply of
comma-separated fields, from the hub's own address.

One process may serve many addresses (--discovery-addresses), each with its own reply. With
--discovery-any it listens on the wildcard address, so it also hears broadcasts, and answers each
probe from every served address it was meant for (a broadcast: all of them).

Control commands:
  discovery_set     {"address"?, "fields"?, "text"?, "raw_b64"?, "relay"?, "silent"?,
                     "before_b64"?, "after_b64"?, "reset"?}
                    changes the reply of one served address (all when "address" is absent).
                    "fields": a list replaces the fields, an object {"index": text} patches them;
                    "text" / "raw_b64": the reply sent verbatim instead of the fields;
                    "relay": the addresses of field 12 (an empty list: "*");
                    "silent": no answer at all;
                    "before_b64" / "after_b64": datagrams sent before / after the reply (garbage,
                    non-UTF-8, empty ones);
                    "reset": back to the default reply first.
  discovery_probes  {"clear"?} -> {"probes": [{"source", "port", "to", "data_b64", "time"}]}, oldest
                    first; "time" is the monotonic clock of this machine, in seconds.
"""

import base64
import ipaddress
import select
import socket
import struct
import threading
import time

from hubsim.control import log

PROBE = b"QVALT"
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
MAX_RECORDED = 10000
FIELD_COUNT = 13


def add_arguments(parser):
    group = parser.add_argument_group("discovery")
    group.add_argument("--discovery", action="store_true", help="answer discovery probes")
    group.add_argument("--discovery-port", type=int, default=6000)
    group.add_argument("--discovery-any", action="store_true",
                       help="listen on the wildcard address too, so broadcasts are heard")
    group.add_argument("--discovery-addresses", default="",
                       help="addresses to serve besides --address: A,B or FIRST-LAST")
    group.add_argument("--discovery-room", default="", help="room name of the default reply")


def _parse_addresses(text):
    addresses = []
    for piece in filter(None, (p.strip() for p in text.split(","))):
        if "-" in piece:
            first, last = (ipaddress.IPv4Address(x) for x in piece.split("-", 1))
            addresses.extend(str(ipaddress.IPv4Address(n)) for n in range(int(first), int(last) + 1))
        else:
            addresses.append(str(ipaddress.IPv4Address(piece)))
    return addresses


def default_fields(address, room=""):
    octet = address.rsplit(".", 1)[-1]
    return ["ZVR", room or "Room " + octet, "0", "0", "1.2.3.4", "0", "0", "0", "0", "0",
            "hub-" + octet, "30", "*"]


class _Reply:
    def __init__(self, address, room):
        self.address = address
        self.room = room
        self.reset()

    def reset(self):
        self.fields = default_fields(self.address, self.room)
        self.verbatim = None
        self.silent = False
        self.before = []
        self.after = []

    def datagrams(self):
        if self.silent:
            return []
        body = self.verbatim if self.verbatim is not None else ",".join(self.fields).encode("utf-8")
        return self.before + [body] + self.after

    def update(self, msg):
        if msg.get("reset"):
            self.reset()
        fields = msg.get("fields")
        if isinstance(fields, list):
            self.fields = [str(f) for f in fields]
            self.verbatim = None
        elif isinstance(fields, dict):
            for index, value in fields.items():
                index = int(index)
                while len(self.fields) <= index:
                    self.fields.append("")
                self.fields[index] = str(value)
            self.verbatim = None
        if "relay" in msg:
            while len(self.fields) < FIELD_COUNT:
                self.fields.append("")
            self.fields[12] = "*".join(msg["relay"]) if msg["relay"] else "*"
            self.verbatim = None
        if "text" in msg:
            self.verbatim = msg["text"].encode("utf-8")
        if "raw_b64" in msg:
            self.verbatim = base64.b64decode(msg["raw_b64"])
        if "silent" in msg:
            self.silent = bool(msg["silent"])
        if "before_b64" in msg:
            self.before = [base64.b64decode(d) for d in msg["before_b64"]]
        if "after_b64" in msg:
            self.after = [base64.b64decode(d) for d in msg["after_b64"]]


class DiscoveryResponder:
    def __init__(self, addresses, port, listen_any, room):
        self.port = port
        self.lock = threading.Lock()
        self.replies = {a: _Reply(a, room) for a in addresses}
        self.probes = []
        self.sockets = {}
        if listen_any:
            sock = self._socket("0.0.0.0")
            sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            self.sockets[sock] = None
        else:
            for address in addresses:
                self.sockets[self._socket(address)] = address
        threading.Thread(target=self._serve, name="discovery", daemon=True).start()

    def _socket(self, address):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((address, self.port))
        return sock

    def _serve(self):
        while True:
            ready, _, _ = select.select(list(self.sockets), [], [])
            for sock in ready:
                try:
                    self._answer(sock)
                except OSError as exc:  # one failed answer must not end the responder
                    log("discovery answer failed:", exc)

    def _answer(self, sock):
        data, ancillary, _, (source, port) = sock.recvmsg(65536, 256)
        bound = self.sockets[sock]
        destination = bound
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                destination = socket.inet_ntoa(value[8:12])
        with self.lock:
            if len(self.probes) < MAX_RECORDED:
                self.probes.append({"source": source, "port": port, "to": destination,
                                    "data_b64": base64.b64encode(data).decode(),
                                    "time": time.monotonic()})
            if data != PROBE:
                return
            if bound is not None:
                answers = [(bound, self.replies[bound].datagrams())]
            elif destination in self.replies:
                answers = [(destination, self.replies[destination].datagrams())]
            else:  # a broadcast: every served hub answers
                answers = [(a, r.datagrams()) for a, r in self.replies.items()]
        for address, datagrams in answers:
            for datagram in datagrams:
                if bound is not None:
                    sock.sendto(datagram, (source, port))
                else:
                    info = struct.pack("I4s4s", 0, socket.inet_aton(address), b"\0" * 4)
                    sock.sendmsg([datagram], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, (source, port))

    def set(self, msg):
        with self.lock:
            if "address" in msg:
                if msg["address"] not in self.replies:
                    raise ValueError("not a served address: %r" % (msg["address"],))
                targets = [self.replies[msg["address"]]]
            else:
                targets = list(self.replies.values())
            for reply in targets:
                reply.update(msg)
        return {}

    def take_probes(self, msg):
        with self.lock:
            probes = list(self.probes)
            if msg.get("clear"):
                self.probes.clear()
        return {"probes": probes}


def start(hub, args):
    if not args.discovery:
        return
    addresses = [args.address] + [a for a in _parse_addresses(args.discovery_addresses) if a != args.address]
    responder = DiscoveryResponder(addresses, args.discovery_port, args.discovery_any, args.discovery_room)
    hub.register("discovery_set", responder.set)
    hub.register("discovery_probes", responder.take_probes)
    hub.ready_info["discovery"] = {"port": args.discovery_port, "addresses": addresses}

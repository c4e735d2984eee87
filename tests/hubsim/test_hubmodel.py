"""The simulated hub's rules, checked without a network: admission, presenters and the
procedures' argument checks."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from hubsim import procedures  # noqa: E402
from hubsim.hubmodel import HubModel, Member  # noqa: E402


class _Router:
    """What the procedures need of the router."""

    def __init__(self, model):
        self.model = model
        self.published = []

    def pipeline_text(self, stream, codec):
        return "text for %s/%s" % (stream, codec)

    def later_pipeline_ready(self, sid, word):
        self.published.append(("pipeline_ready", sid, word))

    def logs_available(self):
        return False

    def later_logs_ready(self, sid):
        self.published.append(("logs_ready", sid))


def call(router, sid, name, *args):
    return procedures.HANDLERS["zvrnet.message." + name](procedures.Call(sid, list(args), router))


class Admission(unittest.TestCase):
    def test_table(self):
        # (setup, form, code, expected connected, expected code or None, expected maxUsersReached)
        cases = [
            ("empty room, start", dict(next_code=4321), "start", 0, 1, 4321, False),
            ("empty room without codes, start", dict(auth=False), "start", 0, 1, 0, False),
            ("reserved room, start with its code", dict(reserved_code=1234), "start", 1234, 1, 1234, False),
            ("reserved room, start with another code", dict(reserved_code=1234), "start", 99, 0, 0, False),
            ("busy room, start", dict(other_users=1, room_code=5555), "start", 0, 0, 0, False),
            ("busy room, right code", dict(other_users=1, room_code=5555), "code", 5555, 1, 5555, False),
            ("busy room, wrong code", dict(other_users=1, room_code=5555), "code", 5556, 0, 0, False),
            ("full room, right code", dict(other_users=2, max_users=2, room_code=5555), "code", 5555, 0, 0, True),
            ("empty room, a code", dict(), "code", 5555, 0, 0, False),
            ("room without code, join", dict(other_users=1, auth=False), "nocode", None, 1, 0, False),
            ("room with a code, join without", dict(other_users=1, room_code=5555), "nocode", None, 0, 0, False),
            ("full room without code, join", dict(other_users=3, max_users=3, auth=False), "nocode", None, 0, 0, True),
            ("empty room, join without code", dict(auth=False), "nocode", None, 0, 0, False),
        ]
        for name, setup, form, code, connected, room_code, full in cases:
            with self.subTest(name):
                model = HubModel()
                for key, value in setup.items():
                    setattr(model, key, value)
                router = _Router(model)
                if form == "start":
                    (result,) = call(router, 7, "client_connect", code, b"Ann", "MAC", False)
                elif form == "code":
                    (result,) = call(router, 7, "client_connect", code, b"Ann", "MAC")
                else:
                    (result,) = call(router, 7, "client_connect", "0000", b"Ann", "MAC")
                self.assertEqual(result["connected"], connected)
                self.assertEqual(result["code"], room_code)
                self.assertIs(result["maxUsersReached"], full)
                self.assertEqual(7 in model.members, connected == 1)

    def test_the_last_to_leave_ends_the_room(self):
        model = HubModel()
        model.next_code = 1111
        model.start(1, 0, "A")
        model.check_code(2, 1111, "B")
        self.assertEqual(model.snapshot()["connectedUsers"], 2)
        model.leave(1)
        self.assertEqual(model.room_code, 1111)
        model.leave(2)
        self.assertEqual(model.room_code, 0)
        self.assertEqual(model.snapshot()["connectedUsers"], 0)

    def test_arguments_of_the_wrong_type_are_refused(self):
        router = _Router(HubModel())
        wrong = [
            ("client_connect", ("1234", b"A", "MAC")),        # a code as text other than "0000"
            ("client_connect", (1234, "A", "MAC")),           # the name as text, not bytes
            ("client_connect", (True, b"A", "MAC")),          # a boolean is not a code
            ("client_connect", (0, b"A", "PC", False)),       # another client kind
            ("fill_video", (True,)),                          # an integer flag sent as a boolean
            ("show_thumbnails", (1,)),                        # a boolean sent as an integer
            ("set_layout_mode", ("GRID",)),
            ("stream_start", ("SCREENOUT",)),
            ("stream_get_pipeline", ("1.2.3.4", "MAC", "SCREENOUT", "VP8")),
            ("get_status", (1,)),
        ]
        for name, args in wrong:
            with self.subTest(name=name, args=args):
                with self.assertRaises(procedures.Refused) as refused:
                    call(router, 1, name, *args)
                self.assertEqual(refused.exception.uri, procedures.INVALID_ARGUMENT)


class Presenters(unittest.TestCase):
    def setUp(self):
        self.model = HubModel()
        self.model.auth = False
        self.router = _Router(self.model)
        for sid, name in ((1, "A"), (2, "B"), (3, "C")):
            self.model.members[sid] = Member(name)

    def ids(self):
        return [p["id"] for p in self.model.snapshot()["presenters"]]

    def test_acquire_add_lock_and_streams(self):
        self.assertEqual(call(self.router, 1, "presenter_acquire"), [1])
        self.assertEqual(call(self.router, 2, "presenter_add"), [1])
        self.assertEqual(self.ids(), ["1", "2"])
        self.assertEqual(call(self.router, 2, "presenter_acquire"), [1])
        self.assertEqual(self.ids(), ["2"])
        call(self.router, 2, "presenter_lock")
        self.assertIs(self.model.status["presenterLocked"], True)
        self.assertEqual(call(self.router, 1, "presenter_acquire"), [0])
        self.assertEqual(call(self.router, 1, "presenter_add"), [0])
        call(self.router, 1, "presenter_lock")  # only a presenter turns the lock
        self.assertIs(self.model.status["presenterLocked"], True)
        call(self.router, 2, "presenter_lock")
        self.assertIs(self.model.status["presenterLocked"], False)

        call(self.router, 2, "stream_start", "SCREENIN")
        entry = self.model.snapshot()["presenters"][0]
        self.assertIs(entry["streamAvailable"], True)
        self.assertEqual(self.router.published, [("pipeline_ready", 2, "SCREENIN")])
        call(self.router, 2, "presenter_pause", True)
        self.assertIs(self.model.snapshot()["presenters"][0]["paused"], True)
        call(self.router, 2, "stream_stop", "SCREENIN")
        self.assertIs(self.model.snapshot()["presenters"][0]["streamAvailable"], False)
        self.assertEqual(call(self.router, 9, "presenter_acquire"), [0], "not admitted")

    def test_max_presenters_and_leaving(self):
        self.model.status["maxPresenters"] = 2
        self.assertEqual(call(self.router, 1, "presenter_add"), [1])
        self.assertEqual(call(self.router, 2, "presenter_add"), [1])
        self.assertEqual(call(self.router, 3, "presenter_add"), [0])
        call(self.router, 1, "focus_request")
        self.assertEqual(self.model.status["activeSpeakerSessionId"], "1")
        self.model.leave(1)
        self.assertEqual(self.ids(), ["2"])
        self.assertEqual(self.model.status["activeSpeakerSessionId"], "")


if __name__ == "__main__":
    unittest.main()

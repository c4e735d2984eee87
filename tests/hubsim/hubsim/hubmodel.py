"""What the simulated hub knows of its room: who is admitted, who presents, and the HubStatus it
reports. No networking here: the router calls in and broadcasts whenever `on_change` fires."""

import random

STREAM_WORDS = ("AUDIOIN", "VIDEOIN", "SCREENIN")
LAYOUT_MODES = ("EQUAL", "ACTIVESPEAKER", "WEBCAM")
THUMBNAIL_POSITIONS = ("TOP", "RIGHT", "BOTTOM", "LEFT")

# The status a fresh hub reports, besides the keys worked out from the room (COMPUTED).
DEFAULT_STATUS = {
    "presenterLocked": False,
    "multicamEnabled": False,
    "multicamStarted": False,
    "multicamInUse": False,
    "maxMulticamStreams": 4,
    "webcamPluggedIn": False,
    "webcamIncluded": True,
    "hdmiPluggedIn": False,
    "maxPresenters": 4,
    "activeSpeakerSessionId": "",
    "hubAudio": False,
    "audioOn": False,
    "currentPresentationParameters": "1080p,30,4000",
    "multicamParameters": "720p,30,2000",
    "webcamRes": "720p",
    "hubMode": 0,
    "layoutMode": "EQUAL",
    "thumbnailsPosition": "BOTTOM",
    "thumbnailsVisible": False,
    "fillVideo": False,
    "speakerDetectionAvailable": False,
    "speakerDetectionEnabled": False,
    "multicamControlsAlwaysVisible": False,
    "cryptoKey": "",
    "cryptoNonce": "",
}
COMPUTED = ("presenters", "connectedUsers", "streams")


class Member:
    def __init__(self, name):
        self.name = name
        self.streams = set()


def _refused():
    return {"connected": 0, "code": 0, "maxUsersReached": False}


class HubModel:
    def __init__(self):
        # Admission settings
        self.auth = True          # the room asks for a code
        self.room_code = 0        # the running session's code; 0 while none
        self.reserved_code = 0    # the reserved room's code; 0 = no reserved room
        self.max_users = 8
        self.other_users = 0      # users in the room besides our WAMP sessions
        self.next_code = None     # the code the next start gets; random when None
        # The room
        self.members = {}         # session id -> Member
        self.presenters = []      # presenter entries, ours and simulated ones (maps, or anything a test sets)
        self.status = dict(DEFAULT_STATUS)  # a key set here also overrides a COMPUTED one
        self.on_change = lambda: None

    # ------------------------------------------------------------------ room

    def users(self):
        return len(self.members) + self.other_users

    def running(self):
        return self.users() > 0

    def full(self):
        return self.users() >= self.max_users

    def snapshot(self):
        computed = {
            "presenters": [dict(p) if isinstance(p, dict) else p for p in self.presenters],
            "connectedUsers": self.users(),
            "streams": sum(len(m.streams) for m in self.members.values()),
        }
        computed.update(self.status)
        return computed

    def changed(self):
        self.on_change()

    # ------------------------------------------------------------------ admission

    def start(self, sid, code, name):
        """A start: only in an empty room; a code other than 0 must be the reserved room's."""
        if self.running():
            return _refused()
        if code != 0 and code != self.reserved_code:
            return _refused()
        if code != 0:
            self.room_code = code
        elif self.auth:
            self.room_code = self.next_code if self.next_code is not None else random.randint(1000, 9999)
        else:
            self.room_code = 0
        self._admit(sid, name)
        return {"connected": 1, "code": self.room_code, "maxUsersReached": False}

    def check_code(self, sid, code, name):
        """A join with the code the user typed."""
        if not self.running():
            return _refused()
        if self.full():
            return dict(_refused(), maxUsersReached=True)
        if not self.auth or self.room_code == 0 or code != self.room_code:
            return _refused()
        self._admit(sid, name)
        return {"connected": 1, "code": self.room_code, "maxUsersReached": False}

    def join_without_code(self, sid, name):
        """A join of a room that asks for no code."""
        if not self.running():
            return _refused()
        if self.full():
            return dict(_refused(), maxUsersReached=True)
        if self.auth and self.room_code != 0:
            return _refused()
        self._admit(sid, name)
        return {"connected": 1, "code": 0, "maxUsersReached": False}

    def _admit(self, sid, name):
        if sid not in self.members:
            self.members[sid] = Member(name)
        self.changed()

    def leave(self, sid):
        """The client said goodbye, or its connection ended."""
        if sid not in self.members:
            return
        del self.members[sid]
        me = str(sid)
        self.presenters = [p for p in self.presenters if not _is_entry(p, me)]
        if not self.presenters:
            self.status["presenterLocked"] = False
        if self.status.get("activeSpeakerSessionId") == me:
            self.status["activeSpeakerSessionId"] = ""
        if not any("AUDIOIN" in m.streams for m in self.members.values()):
            self.status["audioOn"] = False
        if not self.running():
            self.room_code = 0
        self.changed()

    # ------------------------------------------------------------------ presenters

    def _entry(self, sid):
        me = str(sid)
        for p in self.presenters:
            if _is_entry(p, me):
                return p
        return None

    def _new_entry(self, sid):
        return {"id": str(sid), "name": self.members[sid].name, "paused": False, "streamAvailable": False}

    def _locked_by_others(self, sid):
        return self.status.get("presenterLocked") is True and bool(self.presenters) and self._entry(sid) is None

    def acquire(self, sid):
        """Become the only presenter. 1 granted, 0 refused."""
        if sid not in self.members or self._locked_by_others(sid):
            return 0
        entry = self._entry(sid) or self._new_entry(sid)
        self.presenters = [entry]
        self.changed()
        return 1

    def add(self, sid):
        """Present beside the others. 1 granted, 0 refused."""
        if sid not in self.members or self._locked_by_others(sid):
            return 0
        if self._entry(sid) is not None:
            return 1
        if len(self.presenters) >= int(self.status.get("maxPresenters") or 0):
            return 0
        self.presenters.append(self._new_entry(sid))
        self.changed()
        return 1

    def lock(self, sid):
        """The lock toggles, and only a presenter may turn it."""
        if self._entry(sid) is None:
            return
        self.status["presenterLocked"] = self.status.get("presenterLocked") is not True
        self.changed()

    def pause(self, sid, paused):
        entry = self._entry(sid)
        if entry is not None:
            entry["paused"] = paused
            self.changed()

    def focus(self, who):
        self.status["activeSpeakerSessionId"] = who
        self.changed()

    # ------------------------------------------------------------------ streams

    def stream_start(self, sid, word):
        member = self.members.get(sid)
        if member is not None:
            member.streams.add(word)
        if word == "SCREENIN":
            entry = self._entry(sid)
            if entry is not None:
                entry["streamAvailable"] = True
        elif word == "AUDIOIN":
            self.status["audioOn"] = True
        self.changed()

    def stream_stop(self, sid, word):
        member = self.members.get(sid)
        if member is not None:
            member.streams.discard(word)
        if word == "SCREENIN":
            entry = self._entry(sid)
            if entry is not None:
                entry["streamAvailable"] = False
                entry["paused"] = False
        elif word == "AUDIOIN":
            if not any("AUDIOIN" in m.streams for m in self.members.values()):
                self.status["audioOn"] = False
        self.changed()

    # ------------------------------------------------------------------ layout and room settings

    def set(self, key, value):
        self.status[key] = value
        self.changed()


def _is_entry(entry, session_id_text):
    return isinstance(entry, dict) and entry.get("id") == session_id_text

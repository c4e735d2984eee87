"""The hub's procedures: one handler per URI of the hub protocol. A handler takes the call
(`Call`: the caller's session id, its positional arguments, and the router to publish with) and
returns the positional results (a list), or raises Refused to answer with a WAMP error.

Arguments are checked the way the hub reads them: an integer is not a boolean, a display name is
bytes, a word is one of its words."""

from .hubmodel import LAYOUT_MODES, STREAM_WORDS, THUMBNAIL_POSITIONS

PREFIX = "zvrnet.message."
INVALID_ARGUMENT = "wamp.error.invalid_argument"

STREAM_NAMES = ("AUDIOOUT", "VIDEOIN", "VIDEOOUT", "SCREENOUT", "SCREENIN", "AUDIOIN")
CODECS = ("OPUS", "H264", "H264_HQ", "MJPEG")


class Refused(Exception):
    def __init__(self, uri, message=""):
        super().__init__(message or uri)
        self.uri = uri


class Call:
    def __init__(self, session_id, args, router):
        self.session_id = session_id
        self.args = list(args or [])
        self.router = router

    @property
    def model(self):
        return self.router.model


_CHECKS = {
    "int": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "bool": lambda v: isinstance(v, bool),
    "str": lambda v: isinstance(v, str),
    "bytes": lambda v: isinstance(v, (bytes, bytearray)),
}


def expect(args, *types):
    """The arguments, checked against the types (by name); Refused when they differ."""
    if len(args) != len(types) or not all(_CHECKS[t](a) for a, t in zip(args, types)):
        raise Refused(INVALID_ARGUMENT, "expected %s" % (list(types),))
    return args


def expect_word(value, words):
    if value not in words:
        raise Refused(INVALID_ARGUMENT, "%r is none of %s" % (value, words))
    return value


def _name(raw):
    return bytes(raw).decode("utf-8", "replace")


# ---------------------------------------------------------------------- admission and status

def client_connect(call):
    args, model = call.args, call.model
    if len(args) == 4:
        code, name, kind, _ = expect(args, "int", "bytes", "str", "bool")
        expect_word(kind, ("MAC",))
        return [model.start(call.session_id, code, _name(name))]
    if len(args) == 3 and isinstance(args[0], str):
        code, name, kind = expect(args, "str", "bytes", "str")
        expect_word(kind, ("MAC",))
        if code != "0000":
            raise Refused(INVALID_ARGUMENT, "a code as text must be \"0000\"")
        return [model.join_without_code(call.session_id, _name(name))]
    code, name, kind = expect(args, "int", "bytes", "str")
    expect_word(kind, ("MAC",))
    return [model.check_code(call.session_id, code, _name(name))]


def get_status(call):
    expect(call.args)
    return [call.model.snapshot()]


def client_disconnect(call):
    expect(call.args)
    call.model.leave(call.session_id)
    return []


# ---------------------------------------------------------------------- presenters and layout

def presenter_acquire(call):
    expect(call.args)
    return [call.model.acquire(call.session_id)]


def presenter_add(call):
    expect(call.args)
    return [call.model.add(call.session_id)]


def presenter_lock(call):
    expect(call.args)
    call.model.lock(call.session_id)
    return []


def presenter_pause(call):
    (paused,) = expect(call.args, "bool")
    call.model.pause(call.session_id, paused)
    return []


def focus_request(call):
    expect(call.args)
    call.model.focus(str(call.session_id))
    return []


def focus_webcam(call):
    expect(call.args)
    call.model.focus("webcam")
    return []


def multicam_in_use(call):
    (in_use,) = expect(call.args, "bool")
    call.model.set("multicamInUse", in_use)
    return []


def set_layout_mode(call):
    (mode,) = expect(call.args, "str")
    call.model.set("layoutMode", expect_word(mode, LAYOUT_MODES))
    return []


def show_thumbnails(call):
    (visible,) = expect(call.args, "bool")
    call.model.set("thumbnailsVisible", visible)
    return []


def set_thumbnails_position(call):
    (position,) = expect(call.args, "str")
    call.model.set("thumbnailsPosition", expect_word(position, THUMBNAIL_POSITIONS))
    return []


def fill_video(call):
    (flag,) = expect(call.args, "int")
    call.model.set("fillVideo", flag != 0)
    return []


def exclude_webcam(call):
    (flag,) = expect(call.args, "int")
    call.model.set("webcamIncluded", flag == 0)
    return []


# ---------------------------------------------------------------------- streams

def stream_get_pipeline(call):
    args = call.args
    if len(args) == 5:
        _, kind, stream, codec, _ = expect(args, "str", "str", "str", "str", "str")
    else:
        _, kind, stream, codec = expect(args, "str", "str", "str", "str")
    expect_word(kind, ("MAC",))
    expect_word(stream, STREAM_NAMES)
    expect_word(codec, CODECS)
    return [call.router.pipeline_text(stream, codec).encode("utf-8")]


def stream_start(call):
    (word,) = expect(call.args, "str")
    call.model.stream_start(call.session_id, expect_word(word, STREAM_WORDS))
    # The hub is ready to receive a moment after it answered.
    call.router.later_pipeline_ready(call.session_id, word)
    return []


def stream_stop(call):
    (word,) = expect(call.args, "str")
    call.model.stream_stop(call.session_id, expect_word(word, STREAM_WORDS))
    return []


# ---------------------------------------------------------------------- logs

def collect_logs(call):
    expect(call.args)
    if not call.router.logs_available():
        return [0]
    call.router.later_logs_ready(call.session_id)
    return [1]


HANDLERS = {PREFIX + f.__name__: f for f in (
    client_connect, get_status, client_disconnect,
    presenter_acquire, presenter_add, presenter_lock, presenter_pause, focus_request, focus_webcam,
    multicam_in_use, set_layout_mode, show_thumbnails, set_thumbnails_position, fill_video, exclude_webcam,
    stream_get_pipeline, stream_start, stream_stop,
    collect_logs,
)}

"""The router's control commands (see README.md, "Commands"). Each takes the router and the
command's message and returns what goes into the reply."""

from autobahn.wamp import message as wmsg

from .router import STATUS_CHANGED
from .wire import from_control, to_control


def _targets(router, msg, joined=True):
    if msg.get("session") is not None:
        proto = router.sessions.get(int(msg["session"]))
        if proto is None:
            raise ValueError("no session %s" % msg["session"])
        return [proto]
    if joined:
        return list(router.sessions.values())
    return list(router.connections)


def sessions(router, msg):
    out = []
    for sid, proto in router.sessions.items():
        member = router.model.members.get(sid)
        out.append({"session": sid, "realm": proto.hello.realm, "subprotocol": proto.subprotocol,
                    "admitted": member is not None, "name": member.name if member else None,
                    "topics": sorted(t for t, i in router.topic_ids.items() if sid in router.subscribers.get(i, ()))})
    return {"sessions": out, "connections": len(router.connections)}


def received(router, msg):
    """{procedure?, topic?, name?, session?, clear?}: the recorded messages that match."""
    def matches(entry):
        return all(msg.get(k) is None or entry.get(k) == msg[k] for k in ("procedure", "topic", "name", "session"))
    out = [e for e in router.record if matches(e)]
    if msg.get("clear"):
        router.record = []
    return {"messages": out}


def fault(router, msg):
    """{procedure, delay?, no_reply?, error?, error_args?, result?, result_kwargs?, drop?, times?}; no
    switch clears the procedure's faults."""
    switches = {k: msg[k] for k in ("delay", "no_reply", "error", "error_args", "result", "result_kwargs", "drop", "times")
                if k in msg}
    if switches:
        router.faults[msg["procedure"]] = switches
    else:
        router.faults.pop(msg["procedure"], None)


def welcome(router, msg):
    """{mode: normal | hold | missing | abort, reason?, details?, session_id?}"""
    mode = msg.get("mode", "normal")
    if mode not in ("normal", "hold", "missing", "abort"):
        raise ValueError("no welcome mode %s" % mode)
    router.welcome = {k: msg[k] for k in ("mode", "reason", "details", "session_id") if k in msg}


def welcome_release(router, msg):
    """The WELCOME to every HELLO held so far (on connections still open)."""
    held, router.held_hellos = router.held_hellos, []
    for proto in held:
        router.send_welcome(proto)
    return {"released": sum(1 for proto in held if proto.session_id is not None)}


def null_arguments(router, msg):
    """{enabled?}: RESULT, EVENT and ERROR carry null in place of absent Arguments and ArgumentsKw."""
    router.null_arguments = bool(msg.get("enabled", True))


def status_broadcasts(router, msg):
    """{enabled}: whether changes of the status are broadcast (explicit pushes always are)."""
    router.status_broadcasts = bool(msg.get("enabled", True))


def heart_beat(router, msg):
    """{interval?, enabled?}"""
    router.set_heart_beat(float(msg.get("interval", router.heart_beat_interval)), msg.get("enabled", True))


def _closing(router, msg, code):
    """{session?, reason, details?}"""
    targets = _targets(router, msg)
    for proto in targets:
        router.send_closing(proto, code, msg["reason"], msg.get("details", {}))
    return {"sent": len(targets)}


def drop(router, msg):
    """{session?}: every connection (joined or not) when no session is named."""
    targets = _targets(router, msg, joined=False)
    for proto in targets:
        proto.drop()
    return {"dropped": len(targets)}


def send_raw(router, msg):
    """{session?, message?: any value | hex?: frame bytes, binary?: bool | text?: frame text}"""
    targets = _targets(router, msg, joined=False)
    for proto in targets:
        if "message" in msg:
            proto.send_raw(from_control(msg["message"]))
        elif "hex" in msg:
            proto.send_frame(bytes.fromhex(msg["hex"]), msg.get("binary", True))
        else:
            proto.send_frame(msg["text"].encode("utf-8"), False)
    return {"sent": len(targets)}


def publish(router, msg):
    """{topic, args?, kwargs?, session?, count?}"""
    sessions = [int(msg["session"])] if msg.get("session") is not None else None
    args = from_control(msg.get("args"))
    kwargs = from_control(msg.get("kwargs"))
    total = 0
    for _ in range(int(msg.get("count", 1))):
        total += router.publish(msg["topic"], args, kwargs, sessions)
    return {"delivered": total}


def set_hub_status(router, msg):
    """{status: {key: value}, unset?: [keys], broadcast?: true}"""
    router.model.status.update(from_control(msg.get("status", {})))
    for key in msg.get("unset", []):
        router.model.status.pop(key, None)
    if msg.get("broadcast", True):
        router.model.changed()


def set_presenters(router, msg):
    """{presenters: [entries]}: replaces every presenter entry (entries may be malformed)."""
    router.model.presenters = from_control(msg["presenters"])
    if msg.get("broadcast", True):
        router.model.changed()


def push_status(router, msg):
    """{status?, args?, session?, count?}: a status event now; the model's status unless a raw
    status (or a raw argument list) is given."""
    if "args" in msg:
        args = from_control(msg["args"])
    else:
        args = [from_control(msg["status"]) if "status" in msg else router.model.snapshot()]
    sessions = [int(msg["session"])] if msg.get("session") is not None else None
    total = 0
    for _ in range(int(msg.get("count", 1))):
        total += router.publish(STATUS_CHANGED, args, None, sessions)
    return {"delivered": total}


def set_admission(router, msg):
    """{auth?, room_code?, reserved_code?, max_users?, users?, next_code?}"""
    model = router.model
    for key, attr in (("auth", "auth"), ("room_code", "room_code"), ("reserved_code", "reserved_code"),
                      ("max_users", "max_users"), ("users", "other_users"), ("next_code", "next_code")):
        if key in msg:
            setattr(model, attr, msg[key])
    if "users" in msg and not model.running():
        model.room_code = 0
    model.changed()
    return {"users": model.users(), "room_code": model.room_code}


def set_pipeline(router, msg):
    """{stream, text?, ready?: bool, ready_delay?}: the text handed out for a stream ("" = none),
    and whether "pipeline_ready" follows "stream_start"."""
    if "stream" in msg and "text" in msg:
        router.pipelines[msg["stream"]] = msg["text"]
    if "ready" in msg:
        router.pipeline_ready["enabled"] = bool(msg["ready"])
    if "ready_delay" in msg:
        router.pipeline_ready["delay"] = float(msg["ready_delay"])


def pipeline_ready_pending(router, msg):
    """How many "pipeline_ready" events are still to be published (each follows a "stream_start")."""
    return {"pending": router.pipeline_ready_pending}


def set_logs(router, msg):
    """{available, name?, content?, size?, url?, ready_delay?}"""
    router.logs["available"] = bool(msg.get("available", True))
    if "name" in msg:
        router.logs["name"] = msg["name"]
    if "content" in msg:
        router.logs["content"] = from_control(msg["content"])
    if "size" in msg:
        router.logs["content"] = b"L" * int(msg["size"])
    if "url" in msg:
        router.logs["url"] = msg["url"]
    if "ready_delay" in msg:
        router.logs["ready_delay"] = None if msg["ready_delay"] is None else float(msg["ready_delay"])
    return {"url": router.logs_url()}


def logs_ready_release(router, msg):
    """logs_ready now for every collect_logs held back (ready_delay null); how many sessions heard it."""
    held, router.logs["held"] = router.logs["held"], []
    return {"released": len(held), "delivered": sum(router.publish_logs_ready(sid) for sid in held)}


def logs_downloads(router, msg):
    """{clear?}: the names asked for under /logs/, oldest first."""
    names = list(router.logs["downloads"])
    if msg.get("clear"):
        router.logs["downloads"].clear()
    return {"downloads": names}


def goodbye(router, msg):
    return _closing(router, msg, wmsg.Goodbye.MESSAGE_TYPE)


def abort(router, msg):
    return _closing(router, msg, wmsg.Abort.MESSAGE_TYPE)


def clear_faults(router, msg):
    router.faults.clear()


def hub_status(router, msg):
    return {"status": to_control(router.model.snapshot())}


COMMANDS = {
    "wamp_sessions": sessions,
    "wamp_received": received,
    "wamp_fault": fault,
    "wamp_clear_faults": clear_faults,
    "wamp_welcome": welcome,
    "wamp_welcome_release": welcome_release,
    "wamp_heart_beat": heart_beat,
    "wamp_status_broadcasts": status_broadcasts,
    "wamp_null_arguments": null_arguments,
    "wamp_goodbye": goodbye,
    "wamp_abort": abort,
    "wamp_drop": drop,
    "wamp_send_raw": send_raw,
    "wamp_publish": publish,
    "hub_status": hub_status,
    "set_hub_status": set_hub_status,
    "set_presenters": set_presenters,
    "push_status": push_status,
    "set_admission": set_admission,
    "set_pipeline": set_pipeline,
    "pipeline_ready_pending": pipeline_ready_pending,
    "set_logs": set_logs,
    "logs_downloads": logs_downloads,
    "logs_ready_release": logs_ready_release,
}


def register(router):
    for name, command in COMMANDS.items():
        router.hub.register(name, lambda msg, command=command: command(router, msg))

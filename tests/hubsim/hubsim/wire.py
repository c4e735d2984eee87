"""How values cross the control channel, which speaks JSON: bytes travel as {"$bytes": base64}
(replies also add "$text", the UTF-8 reading when there is one), and every received value can be
described by its wire types."""

import base64


def wire_type(value):
    """The name of a value's type as it came off the wire."""
    if isinstance(value, bool):  # before int: bool is an int in Python
        return "bool"
    if isinstance(value, int):
        return "int"
    if isinstance(value, float):
        return "float"
    if isinstance(value, str):
        return "str"
    if isinstance(value, (bytes, bytearray)):
        return "bytes"
    if isinstance(value, dict):
        return "map"
    if isinstance(value, (list, tuple)):
        return "list"
    if value is None:
        return "null"
    return type(value).__name__


def wire_shape(value):
    """The value with every scalar replaced by its type name (lists and maps keep their shape)."""
    if isinstance(value, dict):
        return {str(k): wire_shape(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [wire_shape(v) for v in value]
    return wire_type(value)


def to_control(value):
    """A received value made fit for JSON."""
    if isinstance(value, (bytes, bytearray)):
        out = {"$bytes": base64.b64encode(bytes(value)).decode("ascii")}
        try:
            out["$text"] = bytes(value).decode("utf-8")
        except UnicodeDecodeError:
            out["$text"] = None
        return out
    if isinstance(value, dict):
        return {str(k): to_control(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [to_control(v) for v in value]
    return value


def from_control(value):
    """A value given over the control channel, with {"$bytes": base64} or {"$text": text} maps
    turned into bytes."""
    if isinstance(value, dict):
        if set(value) == {"$bytes"}:
            return base64.b64decode(value["$bytes"])
        if set(value) == {"$text"}:
            return value["$text"].encode("utf-8")
        return {k: from_control(v) for k, v in value.items()}
    if isinstance(value, list):
        return [from_control(v) for v in value]
    return value

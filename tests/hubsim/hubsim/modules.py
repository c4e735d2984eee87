"""The hub's parts. Each module offers add_arguments(parser) and start(hub, args); start() only
sets up what its arguments ask for."""

_MODULES = []


def _load():
    if _MODULES:
        return _MODULES
    # Modules are added here as the simulated hub grows.
    for name in ("discovery", "router", "media", "camera", "screenin", "videoin", "audio"):
        _MODULES.append(__import__("hubsim." + name, fromlist=["start"]))
    return _MODULES


def add_arguments(parser):
    for module in _load():
        module.add_arguments(parser)


def start(hub, args):
    for module in _load():
        module.start(hub, args)

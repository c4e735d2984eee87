#!/usr/bin/python3
"""The simulated hub: one process per hub address, driven over standard input and output."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from hubsim import control  # noqa: E402
from hubsim import modules  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", default="127.0.0.2",
                        help="loopback address this hub answers on")
    modules.add_arguments(parser)
    args = parser.parse_args(argv)

    from twisted.internet import reactor

    hub = control.Hub(args)
    modules.start(hub, args)
    control.serve_stdio(hub)
    reactor.callWhenRunning(hub.announce_ready)
    reactor.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
    parser.add_argument("--gst-registry",
                        help="GStreamer registry file to use; hubs that share one skip the scan of "
                             "every plug-in that a fresh registry costs at each start")
    modules.add_arguments(parser)
    args = parser.parse_args(argv)
    if args.gst_registry:
        # Read when the media modules initialise GStreamer, in start() below.
        os.environ["GST_REGISTRY"] = args.gst_registry

    from twisted.internet import reactor

    hub = control.Hub(args)
    modules.start(hub, args)
    control.serve_stdio(hub)
    reactor.callWhenRunning(hub.announce_ready)
    reactor.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

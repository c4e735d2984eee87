#pragma once
// The UDP socket of a stream that carries voice. Its packets are marked for expedited forwarding
// (DSCP 46, the type-of-service byte 0xB8, IPv6 traffic class likewise), so that the network's
// queues let them pass first; the engine hands it to the hub's "udpsink" instead of letting the
// sink make its own unmarked one.

#include <gio/gio.h>

#include <gst/gst.h>

#include <string>

namespace tessura::media {

inline constexpr int kVoiceTypeOfService = 0xB8;

// A new socket of the family (G_SOCKET_FAMILY_IPV4 or G_SOCKET_FAMILY_IPV6), marked; the caller
// owns the reference. Null, with the reason in `error`, when it cannot be made or marked.
GSocket* makeVoiceSocket(GSocketFamily family, std::string& error);

// Gives each element of the pipeline (nested bins included) made by the "udpsink" factory a marked
// socket of its own, of the family its "host" asks for. The number of sinks that got one; the
// reason of the last failure in `error`.
int giveVoiceSockets(GstElement* pipeline, std::string& error);

}  // namespace tessura::media

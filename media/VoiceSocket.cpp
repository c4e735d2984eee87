/*
 * Creates UDP sockets marked for voice and hands one to each "udpsink" element in a pipeline. The
 * sinks are collected first; then each one's host decides the address family, a socket of that
 * family is made and marked, and the sink receives it through the matching property. A sink whose
 * socket fails is passed over, and the rest still get theirs.
 */
#include "media/VoiceSocket.h"

#include "media/GstRef.h"

#include <gst/gst.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tessura::media {

namespace {

// Only a numeric address is recognised, with no name lookup: "::1" gives IPv6, while a host name
// or an unset host falls back to IPv4.
GSocketFamily familyForHost(GstElement* sink)
{
    gchar* host = nullptr;
    g_object_get(sink, "host", &host, nullptr);
    GSocketFamily family = G_SOCKET_FAMILY_IPV4;
    if (host) {
        if (GInetAddress* address = g_inet_address_new_from_string(host)) {
            family = g_inet_address_get_family(address);
            g_object_unref(address);
        }
        g_free(host);
    }
    return family;
}

}  // namespace

GSocket* makeVoiceSocket(GSocketFamily family, std::string& error)
{
    const bool v6 = family == G_SOCKET_FAMILY_IPV6;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    int tos = kVoiceTypeOfService;
    int rc = v6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                : ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    if (rc != 0) {
        // The reason is taken before close(), which may overwrite errno.
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    GError* gerror = nullptr;
    // On success the GSocket owns the descriptor and closes it with its last reference; on failure
    // it is still ours to close.
    GSocket* socket = g_socket_new_from_fd(fd, &gerror);
    if (!socket) {
        error = gerror && gerror->message ? gerror->message : "no socket";
        if (gerror) g_error_free(gerror);
        ::close(fd);
        return nullptr;
    }
    return socket;
}

int giveVoiceSockets(GstElement* pipeline, std::string& error)
{
    if (!GST_IS_BIN(pipeline)) return 0;
    GstElementFactory* udpsink = gst_element_factory_find("udpsink");
    if (!udpsink) return 0;
    std::vector<ElementRef> sinks;
    // By factory, not by name: the hub's name may be its encryption tag.
    for (ElementRef& element : allElements(pipeline))
        if (gst_element_get_factory(element.get()) == udpsink) sinks.push_back(std::move(element));
    gst_object_unref(udpsink);

    int given = 0;
    for (const ElementRef& sink : sinks) {
        GSocketFamily family = familyForHost(sink.get());
        if (GSocket* socket = makeVoiceSocket(family, error)) {
            g_object_set(sink.get(), family == G_SOCKET_FAMILY_IPV6 ? "socket-v6" : "socket", socket, nullptr);
            g_object_unref(socket);
            ++given;
        }
    }
    // The count and `error` are independent: with three sinks and a failure on the second, this
    // returns 2 and `error` keeps the second's reason.
    return given;
}

}  // namespace tessura::media

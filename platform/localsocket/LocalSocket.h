#pragma once
// Local stream sockets between the client and its companion programs (the camera host, the audio
// driver stand-in). They live in the client's private runtime folder (paths::runtimeDir(): ours,
// 0700, not a link), the socket files are 0600, and both ends check that the peer runs as the
// same user (SO_PEERCRED). Nothing here goes over the network.
//
// Descriptors are close-on-exec; listeners and accepted sockets are non-blocking, connected ones
// blocking. Failures answer -1 and say why in a log line.

#include <string>

namespace tessura::localsocket {

// Where the socket of that name lives.
std::string path(const std::string& name);

// A listening socket of that name. A socket file left by an earlier run is replaced; anything
// else in its place (a regular file, a folder) is refused.
int listen(const std::string& name, int backlog = 8);

// The next waiting connection whose peer runs as our user; a connection of another user is
// closed and logged. -1 with errno EAGAIN when none waits.
int accept(int listener);

// A connection to the listener of that name, whose peer must run as our user. When asked,
// socketMade tells a failure to make the socket at all (out of descriptors) from a listener that
// is not there or not ours.
int connect(const std::string& name, bool* socketMade = nullptr);

// True when the peer of the connected Unix socket runs as our user.
bool peerIsOwnUser(int fd);

// Removes the socket file of that name (a listener's owner does this when it stops).
void remove(const std::string& name);

}  // namespace tessura::localsocket

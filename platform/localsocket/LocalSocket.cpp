#include "platform/localsocket/LocalSocket.h"

#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessura::localsocket {

namespace {

// The folder checked to be private; false (logged) when it is not.
bool privateFolder()
{
    std::string why;
    const int dirFd = paths::openPrivateRuntimeDir(why);
    if (dirFd < 0) {
        tlog("Local socket folder refused: %s", why.c_str());
        return false;
    }
    ::close(dirFd);
    return true;
}

bool address(const std::string& name, sockaddr_un& addr)
{
    const std::string file = path(name);
    if (name.empty() || name.find('/') != std::string::npos || file.size() >= sizeof addr.sun_path) {
        tlog("Local socket name refused: %s", name.c_str());
        return false;
    }
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, file.c_str(), file.size() + 1);
    return true;
}

int fail(const char* what, const std::string& name, int fd = -1)
{
    const int error = errno;
    tlog("Local socket %s %s: %s", what, name.c_str(), std::strerror(error));
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

std::string path(const std::string& name) { return paths::runtimeDir() + "/" + name; }

bool peerIsOwnUser(int fd)
{
    ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == ::getuid();
}

int listen(const std::string& name, int backlog)
{
    sockaddr_un addr {};
    if (!address(name, addr) || !privateFolder()) return -1;
    struct stat st {};
    if (::lstat(addr.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            tlog("Local socket %s: something else stands in its place", name.c_str());
            return -1;
        }
        ::unlink(addr.sun_path);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot be made", name);
    // The folder is closed to others already; the file's own mode says the same from its making:
    // bind gives the file the socket's own mode (less the umask), so it is set on the socket first,
    // and the process's umask, which every thread shares, is left alone.
    if (::fchmod(fd, 0600) != 0) return fail("cannot be restricted", name, fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("cannot be bound", name, fd);
    if (::listen(fd, backlog) != 0) return fail("cannot listen", name, fd);
    return fd;
}

int accept(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A connection that went away while waiting is no reason to stop listening.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return -1;
        }
        if (peerIsOwnUser(fd)) return fd;
        tlogText("Local socket: a connection of another user refused");
        ::close(fd);
    }
}

int connect(const std::string& name, bool* socketMade)
{
    if (socketMade) *socketMade = true;
    sockaddr_un addr {};
    if (!address(name, addr)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (socketMade) *socketMade = false;
        return fail("cannot be made", name);
    }
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!peerIsOwnUser(fd)) {
        tlogText("Local socket: the listener runs as another user");
        ::close(fd);
        return -1;
    }
    return fd;
}

void remove(const std::string& name)
{
    sockaddr_un addr {};
    if (!address(name, addr)) return;
    struct stat st {};
    if (::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(addr.sun_path);
}

}  // namespace tessura::localsocket

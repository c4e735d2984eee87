/*
 * Holds an exclusive lock on a per-user file: acquire() opens the folder, opens and checks the
 * file, then locks it, and _fd takes the descriptor only once all of that succeeded.
 */
#include "platform/singleinstance/SingleInstance.h"

#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessura {

SingleInstance::SingleInstance(std::string name) : _name(std::move(name)) {}

SingleInstance::~SingleInstance()
{
    // Closing drops the lock; the file stays, since removing it could let another copy lock a new
    // file of the same name beside a held one.
    if (_fd >= 0) ::close(_fd);
}

std::string SingleInstance::lockPath() const
{
    return paths::runtimeDir() + "/" + _name + ".lock";
}

SingleInstance::Acquisition SingleInstance::fail(const std::string& what, int error)
{
    _failure = error != 0 ? what + ": " + std::strerror(error) : what;
    return Acquisition::Failed;
}

SingleInstance::Acquisition SingleInstance::acquire()
{
    if (_fd >= 0) return Acquisition::Acquired;
    _failure.clear();
    std::string why;
    const int dirFd = paths::openPrivateRuntimeDir(why);
    if (dirFd < 0) return fail(why, 0);
    struct stat st {};

    const std::string file = _name + ".lock";
    // Opened relative to the folder's descriptor, so a path replaced meanwhile changes nothing.
    // O_CLOEXEC keeps the lock from passing to a program started from here, which could hold it
    // after this process ends.
    const int fd = ::openat(dirFd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved first, as close() may change errno.
    const int openError = errno;
    ::close(dirFd);
    if (fd < 0) return fail("cannot open " + lockPath(), openError);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return fail(lockPath() + " is not our own file", 0);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Acquisition::HeldByAnother;
        return fail("cannot lock " + lockPath(), error);
    }
    _fd = fd;
    return Acquisition::Acquired;
}

}  // namespace tessura

#include "platform/singleinstance/SingleInstance.h"

#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessura {

SingleInstance::SingleInstance(std::string name) : _name(std::move(name)) {}

SingleInstance::~SingleInstance()
{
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
    const std::string folder = paths::runtimeDir();
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !paths::makeDirs(folder.substr(0, slash), 0700))
        return fail("cannot create " + folder.substr(0, slash), errno);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + folder, errno);

    // Everything below works on the descriptors, so nothing can be swapped in between the checks
    // and the use.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(folder + " is not a folder (a link or a file)", 0);
        return fail("cannot open " + folder, errno);
    }
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) {
        const int error = errno;
        ::close(dirFd);
        return fail("cannot read " + folder, error);
    }
    if (st.st_uid != ::getuid()) {
        ::close(dirFd);
        return fail(folder + " belongs to user " + std::to_string(st.st_uid) + ", not to us", 0);
    }
    if ((st.st_mode & 077) != 0) {
        ::close(dirFd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return fail(folder + " is open to other users (mode " + mode + ")", 0);
    }

    const std::string file = _name + ".lock";
    const int fd = ::openat(dirFd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

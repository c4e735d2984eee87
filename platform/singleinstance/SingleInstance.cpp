#include "platform/singleinstance/SingleInstance.h"

#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool SingleInstance::acquire()
{
    if (_fd >= 0) return true;
    if (!paths::makeDirs(paths::runtimeDir(), 0700)) return false;
    // No link is followed: another user cannot point our lock at a file of theirs.
    int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    _fd = fd;
    return true;
}

}  // namespace tessura

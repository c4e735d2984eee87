#pragma once
// One running client per user: an exclusive lock on a file in the user's runtime folder. The lock
// belongs to the open descriptor, so it ends with the process however the process ends, and two
// copies started at the same moment cannot both win.
//
// The folder is $XDG_RUNTIME_DIR/tessura, or /tmp/tessura-<uid> where the desktop gives no runtime
// folder. Another user can create that /tmp name first, so the folder is used only when it is a
// real folder (not a link), owned by us and closed to everyone else; the lock file likewise must
// be our own regular file.

#include <string>

namespace tessura {

class SingleInstance {
public:
    enum class Acquisition {
        Acquired,       // this process holds the lock (now or already)
        HeldByAnother,  // another process holds it: another copy runs
        Failed,         // the lock could not be taken at all: see failure()
    };

    // name: the application's identifier, used for the lock file's name.
    explicit SingleInstance(std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Acquisition acquire();
    bool isHeld() const { return _fd >= 0; }
    // What went wrong at the last acquire() that Failed, in words for the log.
    const std::string& failure() const { return _failure; }
    std::string lockPath() const;

private:
    Acquisition fail(const std::string& what, int error);

    std::string _name;
    std::string _failure;
    int _fd = -1;
};

}  // namespace tessura

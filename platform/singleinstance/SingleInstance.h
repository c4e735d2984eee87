#pragma once
// One running client per user: an exclusive lock on a file in the user's runtime folder. The lock
// belongs to the open descriptor, so it ends with the process however the process ends, and two
// copies started at the same moment cannot both win.

#include <string>

namespace tessura {

class SingleInstance {
public:
    // name: the application's identifier, used for the lock file's name.
    explicit SingleInstance(std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock (or already held it).
    bool acquire();
    bool isHeld() const { return _fd >= 0; }
    std::string lockPath() const;

private:
    std::string _name;
    int _fd = -1;
};

}  // namespace tessura

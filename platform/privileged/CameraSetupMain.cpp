// tessura-camera-setup: the one program the client runs as the administrator (through pkexec).
// It makes the v4l2loopback module give the desktop a camera device labelled for us, at every boot
// and now ("install"), or takes that configuration away again ("uninstall"). It takes exactly one
// argument and reads nothing else from its caller: no paths, no command text.
//
// Every step runs whatever the previous one returned; the exit status is 0 only when all of them
// succeeded.
//
// Tests run it unprivileged with TESSURA_SYSTEM_ROOT naming a temporary folder that stands for "/"
// (its etc/, sys/ and usr/sbin/modprobe). pkexec clears the environment, and the folder is never
// honoured in a process that pkexec started.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kModprobeConfig = "/etc/modprobe.d/tessura-v4l2loopback.conf";
constexpr const char* kModulesLoadConfig = "/etc/modules-load.d/tessura-v4l2loopback.conf";
constexpr const char* kModprobeOptions =
    "# Written by tessura-camera-setup: the desktop camera that shows the room's video.\n"
    "options v4l2loopback devices=1 exclusive_caps=1 card_label=Tessura\n";
constexpr const char* kModulesLoad = "# Written by tessura-camera-setup.\nv4l2loopback\n";

std::string systemRoot()
{
    if (std::getenv("PKEXEC_UID")) return std::string();
    const char* root = std::getenv("TESSURA_SYSTEM_ROOT");
    return root && root[0] == '/' ? std::string(root) : std::string();
}

bool makeDirs(const std::string& path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Through a temporary file and a rename, mode 0644, owned by whoever runs us.
bool writeFile(const std::string& path, const char* content)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!makeDirs(folder)) return false;
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const size_t size = std::strlen(content);
    const bool written = ::write(fd, content, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string modprobe(const std::string& root)
{
    for (const char* candidate : {"/usr/sbin/modprobe", "/sbin/modprobe"})
        if (exists(root + candidate)) return root + candidate;
    return root + "/usr/sbin/modprobe";
}

bool report(bool ok, const char* step)
{
    if (!ok) std::fprintf(stderr, "tessura-camera-setup: %s failed\n", step);
    return ok;
}

int install(const std::string& root)
{
    bool ok = report(writeFile(root + kModprobeConfig, kModprobeOptions), "writing the module options");
    ok = report(writeFile(root + kModulesLoadConfig, kModulesLoad), "writing the boot-time module list") && ok;
    // A module that is loaded already keeps the options it was loaded with until the next boot.
    if (!exists(root + "/sys/module/v4l2loopback"))
        ok = report(run({modprobe(root), "v4l2loopback"}) == 0, "loading v4l2loopback") && ok;
    return ok ? 0 : 1;
}

int uninstall(const std::string& root)
{
    bool ok = report(removeFile(root + kModprobeConfig), "removing the module options");
    ok = report(removeFile(root + kModulesLoadConfig), "removing the boot-time module list") && ok;
    if (exists(root + "/sys/module/v4l2loopback"))
        ok = report(run({modprobe(root), "-r", "v4l2loopback"}) == 0, "unloading v4l2loopback") && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    ::umask(022);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessura-camera-setup install|uninstall\n");
        return 2;
    }
    const std::string command = argv[1];
    const std::string root = systemRoot();
    if (command == "install") return install(root);
    if (command == "uninstall") return uninstall(root);
    std::fprintf(stderr, "tessura-camera-setup: unknown command\n");
    return 2;
}

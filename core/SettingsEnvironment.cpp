// What the preferences need from this machine: its name, its cameras, and whether this copy of the
// program is the installed one (only the installed one manages the autostart entry).
#include "common/Keys.h"
#include "core/Settings.h"
#include "platform/camera/CameraDevices.h"
#include "platform/loginitem/LoginItem.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tessura {

namespace {

// The "pretty" host name the desktop shows (hostnamectl), else the kernel's host name.
std::string machineHostName()
{
    std::ifstream info("/etc/machine-info");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
        std::string value = line.substr(16);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) return name;
    return std::string();
}

std::string programPath()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A copy runs installed when its resources stand beside it as the install lays them out
// (<prefix>/bin and <prefix>/share/tessura), whatever the prefix; a copy in the build tree does not.
bool runsInstalled(const std::string& program)
{
    std::error_code ec;
    const std::filesystem::path resources =
        std::filesystem::path(program).parent_path() / ".." / "share" / "tessura" / "strings.json";
    return std::filesystem::is_regular_file(resources, ec);
}

}  // namespace

SettingsEnvironment SettingsEnvironment::system()
{
    static LoginItem loginItem(ids::LoginItemHelper, programPath());
    SettingsEnvironment environment;
    environment.localizedHostName = machineHostName;
    environment.videoCaptureDevices = [] {
        std::vector<VideoCaptureDevice> devices;
        for (const CameraDevice& camera : tessura::videoCaptureDevices()) devices.push_back({camera.uniqueID, camera.localizedName});
        return devices;
    };
    environment.isPortable = !runsInstalled(programPath());
    environment.loginItem = &loginItem;
    return environment;
}

}  // namespace tessura

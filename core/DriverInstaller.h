#pragma once
// The virtual devices of the wireless-camera feature: the camera host (tessura-camera, which
// publishes the room's video as a camera of the desktop) and the audio stand-in (started by
// tessura-driver-launcher, which starts tessura-audio-driver). Both run as the user: installing
// them writes their XDG autostart entries and starts them now; removing them deletes the entries
// and ends them. Only where the v4l2loopback package is installed does installation touch the
// system, through one fixed administrator helper ("install" / "uninstall").
//
// Versions: what the client carries is each program's version file (versions/<program>.version in
// the resources); what is installed is the running camera host's "Version" and the version written
// into the audio stand-in's autostart entry. Versions compare with digit runs as numbers, so 2.10
// is greater than 2.9.
//
// Nothing is cached: every read looks at the files (and the session bus) again. Reads run on any
// thread; install and uninstall block their caller (a global queue) until every step has ended.

#include "platform/privileged/PrivilegedRunner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessura {

// <0, 0, >0 as a is less than, equal to or greater than b; runs of digits compare as numbers.
int compareVersions(const std::string& a, const std::string& b);
inline bool versionIsGreater(const std::string& a, const std::string& b) { return compareVersions(a, b) > 0; }

struct DriverInstallerEnvironment {
    // The companion programs, by absolute path.
    std::string cameraProgram;       // tessura-camera
    std::string launcherProgram;     // tessura-driver-launcher
    std::string audioDriverProgram;  // tessura-audio-driver
    // The folder holding the carried version files (<program>.version).
    std::string versionsFolder;
    // $XDG_CONFIG_HOME/autostart
    std::string autostartFolder;
    // "/" for the real system; tests put a temporary folder in its place (the module files are
    // looked for below it).
    std::string systemRoot;
    // The administrator helper and how it is run.
    std::string privilegedHelper;
    PrivilegedRunner* privilegedRunner = nullptr;
    // The running camera host's version; nullopt when it does not run.
    std::function<std::optional<std::string>()> runningCameraVersion;
    // Starts a program detached from us, without a shell; false when it could not be started.
    std::function<bool(const std::string& program)> launch;
    // Ends every running copy of the program (by its file name, in our session: a copy installed
    // elsewhere ends too), each asked first and given time to end before it is forced; true when
    // none runs afterwards.
    std::function<bool(const std::string& program)> terminate;
};

class DriverInstaller {
public:
    // The autostart entries' names (in the autostart folder, with ".desktop").
    static constexpr const char* kCameraEntry = "com.varnesk.tessura.macos.app.camera";
    static constexpr const char* kLauncherEntry = "com.varnesk.tessura.macos.app.driverLauncher";

    explicit DriverInstaller(DriverInstallerEnvironment environment);

    // The client's own: the programs installed beside it (or in the build tree), its resources,
    // pkexec with the helper of the build; TESSURA_COMPANION_DIR (programs and versions/) and
    // TESSURA_PRIVILEGED_HELPER (run without pkexec) replace them for tests.
    static DriverInstallerEnvironment systemEnvironment();

    // PluginsInstallState: 0 not installed, 1 installed and current, 2 the carried ones are newer.
    int pluginsAreInstalled() const;
    std::optional<std::string> installedDriversVersion() const;
    std::optional<std::string> bundledDriversVersion() const;
    std::optional<std::string> installedCameraExtensionVersion() const;
    // The version recorded in the audio stand-in's autostart entry; nullopt without the entry.
    std::optional<std::string> installedAudioDriverVersion() const;

    // True only when every step succeeded; every step runs whatever the others returned.
    bool installDrivers();
    bool uninstallDrivers();

    // Whether the v4l2loopback module can be had on this system (its package is installed).
    bool loopbackAvailable() const;
    // Whether our module configuration is in place.
    bool loopbackConfigured() const;

    std::string cameraEntryPath() const;
    std::string launcherEntryPath() const;

    // Reads the "X-Tessura-Version" of an autostart entry and whether the desktop would start it.
    static std::optional<std::string> entryVersion(const std::string& entryPath);
    // The entry text for a program (Exec quoted as desktop entries require) and its version.
    static std::string entryText(const std::string& name, const std::string& program, const std::string& version);

private:
    std::optional<std::string> carriedVersion(const std::string& program) const;
    bool writeEntry(const std::string& path, const std::string& name, const std::string& program,
                    const std::optional<std::string>& version) const;

    DriverInstallerEnvironment _env;
};

}  // namespace tessura

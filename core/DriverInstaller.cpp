/*
 * Works out which versions of the camera and audio companions are installed and which are carried,
 * and installs or removes them. systemEnvironment gathers paths, callbacks and the privileged
 * runner into one DriverInstallerEnvironment; the DriverInstaller methods start, end and ask
 * programs only through that object, so a test can hand in its own. Version texts come from
 * version files, the running camera host and the launcher's autostart entry, and pass through
 * compareVersions to become the state number of pluginsAreInstalled. installDrivers and
 * uninstallDrivers are sequences of steps whose order matters, with each result folded into one
 * bool.
 */
#include "core/DriverInstaller.h"

#include "platform/camerahost/CameraHostProperties.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/process/Processes.h"
#include "platform/loginitem/LoginItem.h"
#include "platform/resources/Resources.h"
#include "platform/workspace/Workspace.h"

#include <QCoreApplication>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessura {

namespace {

constexpr const char* kCameraProgram = "tessura-camera";
constexpr const char* kLauncherProgram = "tessura-driver-launcher";
constexpr const char* kAudioDriverProgram = "tessura-audio-driver";

// stat follows symbolic links, so a link whose target is gone counts as absent, and so does a path
// that cannot be examined.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The regular-file test is needed because a folder can pass X_OK as well, where that permission
// means it may be searched.
bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The casts to unsigned char matter: std::isspace is undefined for negative values, which a plain
// char can hold in non-ASCII text.
std::string trim(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

// Gives the folder without a trailing slash, so "/opt/app/client" yields "/opt/app". The result is
// empty when no program path could be found.
std::string ownFolder()
{
    std::string program;
    // applicationFilePath needs an application object. Without one, the path comes from the
    // kernel's link for this process instead.
    if (QCoreApplication::instance()) program = QCoreApplication::applicationFilePath().toStdString();
    if (program.empty()) {
        char buffer[4096];
        // readlink writes no terminating zero, so the text is built from the returned length. A
        // failure returns -1 and leaves program empty.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) program.assign(buffer, static_cast<size_t>(n));
    }
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// Where a companion program is: beside the client when installed, else where the build tree puts
// it, else in the installation's program folder.
std::string companionProgram(const std::string& name, const std::vector<std::string>& buildFolders)
{
    const std::string beside = ownFolder() + "/" + name;
    if (isExecutableFile(beside)) return beside;
#ifdef TESSURA_BUILD_TREE
    // The first folder holding an executable wins, so the order of the caller's list is the order
    // of preference.
    for (const std::string& folder : buildFolders) {
        const std::string built = std::string(TESSURA_BUILD_TREE) + "/" + folder + "/" + name;
        if (isExecutableFile(built)) return built;
    }
#else
    (void)buildFolders;
#endif
#ifdef TESSURA_INSTALL_BINDIR
    // This last candidate is returned unchecked, so the result may name a program that does not
    // exist. installDrivers tests for an executable again before it writes an entry.
    return std::string(TESSURA_INSTALL_BINDIR) + "/" + name;
#else
    return beside;
#endif
}

}  // namespace

// Walks both texts side by side, taking a pair of digit runs as one unit and other characters
// singly. For "2.10" and "2.9" the "2" and the "." match, then the run "10" is longer than "9", so
// the result is 1.
int compareVersions(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            // The runs are measured and compared as text and not converted to integers, so a very
            // long run cannot overflow.
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Leading zeros carry no value; then the longer run is the greater number.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            // With leading zeros skipped, "007" counts as one digit and "12" as two, so "007" is
            // the smaller. The loops above keep the last digit, so a run of zeros still counts as
            // "0".
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            // Runs of equal length without leading zeros sort as text in the same order as their
            // numbers.
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0 ? -1 : 1;
            // Both positions move past the whole runs, zeros included, so "1.02" and "1.2" come
            // out equal.
            i = ei;
            j = ej;
            continue;
        }
        // Also reached when only one side has a digit; the byte values then decide.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // All that both texts share is equal here, so the one with something left is greater: "2.1.0"
    // is above "2.1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

DriverInstaller::DriverInstaller(DriverInstallerEnvironment environment) : _env(std::move(environment)) {}

DriverInstallerEnvironment DriverInstaller::systemEnvironment()
{
    DriverInstallerEnvironment env;
    const char* companions = std::getenv("TESSURA_COMPANION_DIR");
    // Only an absolute path is accepted; an unset, empty or relative value falls through to the
    // normal search. The paths built here are not tested for existence.
    if (companions && companions[0] == '/') {
        const std::string folder = companions;
        env.cameraProgram = folder + "/" + kCameraProgram;
        env.launcherProgram = folder + "/" + kLauncherProgram;
        env.audioDriverProgram = folder + "/" + kAudioDriverProgram;
        env.versionsFolder = folder + "/versions";
    } else {
        env.cameraProgram = companionProgram(kCameraProgram, {"VirtualCamera"});
        env.launcherProgram = companionProgram(kLauncherProgram, {"launcher"});
        env.audioDriverProgram = companionProgram(kAudioDriverProgram, {"AudioDriver", "audiodriver"});
        const std::string root = resources::root();
        // An empty root must stay empty, as carriedVersion takes that to mean there are no version
        // files; appending would produce "/versions" at the top of the file system.
        env.versionsFolder = root.empty() ? std::string() : root + "/versions";
    }
    env.autostartFolder = paths::configHome() + "/autostart";

    // The environment holds a bare pointer to its runner, so both are static and outlive the
    // copies of the environment made from here.
    static PkexecRunner pkexec;
    static UnprivilegedRunner unprivileged;
    const char* helper = std::getenv("TESSURA_PRIVILEGED_HELPER");
    if (helper && helper[0] == '/') {
        // A helper of the caller's choosing is only ever run with the caller's own rights, against
        // the system root the caller names (tests).
        env.privilegedHelper = helper;
        env.privilegedRunner = &unprivileged;
        const char* root = std::getenv("TESSURA_SYSTEM_ROOT");
        // Otherwise systemRoot stays empty, and a path such as systemRoot + "/sys/module" is then
        // the real one.
        if (root && root[0] == '/') env.systemRoot = root;
    } else {
#ifdef TESSURA_PRIVILEGED_HELPER
        env.privilegedHelper = TESSURA_PRIVILEGED_HELPER;
#endif
        env.privilegedRunner = &pkexec;
    }
    env.runningCameraVersion = camerahost::readVersion;
    env.launch = [](const std::string& program) { return Workspace::shared().launchApplication(program, {}); };
    env.terminate = [](const std::string& program) {
        // The audio driver takes its devices away before it ends, which may take seconds on a busy
        // sound server; a driver killed halfway leaves them behind.
        const std::string name = program.substr(program.rfind('/') + 1);
        // For a bare name rfind gives npos, and npos + 1 wraps to 0, so the whole text is used as
        // the name.
        return processes::terminate(processes::runningProgramsNamed(name), timeouts().companionEnd);
    };
    return env;
}

std::string DriverInstaller::cameraEntryPath() const { return _env.autostartFolder + "/" + kCameraEntry + ".desktop"; }

std::string DriverInstaller::launcherEntryPath() const
{
    return _env.autostartFolder + "/" + kLauncherEntry + ".desktop";
}

// Takes the first line of the version file with surrounding white space removed, so "2.4.1\r\n"
// gives "2.4.1". An unreadable file and a blank first line both give nullopt, which makes
// writeEntry refuse the entry.
std::optional<std::string> DriverInstaller::carriedVersion(const std::string& program) const
{
    if (_env.versionsFolder.empty()) return std::nullopt;
    std::string content;
    if (!paths::readFile(_env.versionsFolder + "/" + program + ".version", content, 4096)) return std::nullopt;
    std::string version = trim(content.substr(0, content.find('\n')));
    if (version.empty()) return std::nullopt;
    return version;
}

// Scans line by line and remembers the group it is in, so keys of other groups in the same entry
// are ignored. If the version appears twice in the main group, the last one counts.
std::optional<std::string> DriverInstaller::entryVersion(const std::string& entryPath)
{
    std::ifstream entry(entryPath);
    if (!entry) return std::nullopt;
    std::string line;
    bool inMainGroup = false;
    std::optional<std::string> version;
    while (std::getline(entry, line)) {
        line = trim(line);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        // An entry the user hid counts as removed, as the desktop treats it.
        if (line == "Hidden=true") return std::nullopt;
        // 18 is the length of "X-Tessura-Version=", so the rest of the line is the value. The key
        // here must stay the same as the one entryText writes, or installed audio drivers would
        // read as missing.
        if (line.starts_with("X-Tessura-Version=")) version = trim(line.substr(18));
    }
    // A key with nothing after it is treated like a missing key.
    if (version && version->empty()) return std::nullopt;
    return version;
}

// Name and version are inserted as they stand, so neither may contain a line break, which would
// start a new key. Only the program path is quoted.
std::string DriverInstaller::entryText(const std::string& name, const std::string& program, const std::string& version)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + name + "\n"
           "Exec=" + quoteDesktopExecArgument(program) + "\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-Tessura-Version=" + version + "\n";
}

bool DriverInstaller::writeEntry(const std::string& path, const std::string& name, const std::string& program,
                                 const std::optional<std::string>& version) const
{
    // Without a version, entryVersion would later read the entry as not installed, so none is
    // written and the step fails.
    if (!version) {
        tlog("[AppHelpers installDrivers] no version for %s", program.c_str());
        return false;
    }
    if (!paths::makeDirs(_env.autostartFolder, 0700)) return false;
    return paths::writeFileAtomically(path, entryText(name, program, *version), 0644);
}

std::optional<std::string> DriverInstaller::installedCameraExtensionVersion() const
{
    // Calling an empty std::function throws, so an environment without this callback is treated as
    // if no camera host were running.
    return _env.runningCameraVersion ? _env.runningCameraVersion() : std::nullopt;
}

// The entry starts the launcher, but the version in it is the audio driver's, as installDrivers
// passes it.
std::optional<std::string> DriverInstaller::installedAudioDriverVersion() const { return entryVersion(launcherEntryPath()); }

// Gives the greater of the two versions, or the only one there is: camera 2.9 and audio 2.10 give
// 2.10. A camera host that is not running contributes nothing, so the audio entry alone can
// answer.
std::optional<std::string> DriverInstaller::installedDriversVersion() const
{
    std::optional<std::string> version = installedCameraExtensionVersion();
    const std::optional<std::string> audio = installedAudioDriverVersion();
    if (audio && (!version || versionIsGreater(*audio, *version))) version = audio;
    return version;
}

// Picks the greater version by the same rule as installedDriversVersion, so pluginsAreInstalled
// compares like with like.
std::optional<std::string> DriverInstaller::bundledDriversVersion() const
{
    const std::optional<std::string> video = carriedVersion(kCameraProgram);
    const std::optional<std::string> audio = carriedVersion(kAudioDriverProgram);
    if (audio && (!video || versionIsGreater(*audio, *video))) return audio;
    return video;
}

// Installed 2.9 with 2.10 carried gives 2, while installed 2.10 with 2.9 carried gives 1. If no
// carried version can be read, what is installed counts as current.
int DriverInstaller::pluginsAreInstalled() const
{
    const std::optional<std::string> installed = installedDriversVersion();
    const std::optional<std::string> carried = bundledDriversVersion();
    if (!installed) return 0;
    if (carried && versionIsGreater(*carried, *installed)) {
        tlog("[AppHelpers pluginsAreInstalled] installed: %s, bundled: %s", installed->c_str(), carried->c_str());
        return 2;
    }
    return 1;
}

// Tries three signs in turn: the module is loaded, dpkg has a file list for its package, or the
// running kernel's module index names it. A folder or file that cannot be opened just counts as no
// sign.
bool DriverInstaller::loopbackAvailable() const
{
    const std::string& root = _env.systemRoot;
    if (exists(root + "/sys/module/v4l2loopback")) return true;
    // The package that builds the module for the running kernel, or a module shipped with it.
    if (DIR* dir = ::opendir((root + "/var/lib/dpkg/info").c_str())) {
        // A flag is set instead of returning from the loop, so that closedir runs on both ways
        // out.
        bool found = false;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // dpkg names its file lists after the package, so this accepts
            // "v4l2loopback-dkms.list", for example.
            if (name.starts_with("v4l2loopback") && name.ends_with(".list")) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        if (found) return true;
    }
    utsname system {};
    if (::uname(&system) != 0) return false;
    // The index lists modules by path. The search text below starts with a slash, so a module
    // whose name merely ends the same way does not match, and it leaves the end open, so a
    // compressed "v4l2loopback.ko.zst" does.
    std::ifstream dependencies(root + "/lib/modules/" + system.release + "/modules.dep");
    std::string line;
    while (std::getline(dependencies, line))
        if (line.find("/v4l2loopback.ko") != std::string::npos) return true;
    return false;
}

// uninstallDrivers asks this before it calls the helper, so removal needs no administrator rights
// where this file is absent.
bool DriverInstaller::loopbackConfigured() const
{
    return exists(_env.systemRoot + "/etc/modprobe.d/tessura-v4l2loopback.conf");
}

bool DriverInstaller::installDrivers()
{
    tlog("[AppHelpers installDrivers]");
    bool succeeded = true;
    // The arguments are evaluated before step is entered, so the work of a step is done even after
    // an earlier one failed; only the combined result stays false.
    auto step = [&succeeded](bool ok, const char* what) {
        if (!ok) tlog("[AppHelpers installDrivers] %s failed", what);
        succeeded = succeeded && ok;
    };

    // The camera device comes first, so the camera host finds it when it starts below.
    if (loopbackAvailable())
        step(_env.privilegedRunner && _env.privilegedRunner->run(_env.privilegedHelper, {"install"}), "camera device set-up");

    // The program is tested first, so no new entry is written for a camera host that cannot be
    // run. An entry from an earlier installation is left as it was in that case.
    step(isExecutableFile(_env.cameraProgram) &&
             writeEntry(cameraEntryPath(), "Tessura Camera", _env.cameraProgram, carriedVersion(kCameraProgram)),
         "camera autostart entry");
    // Both programs are required because the entry names only the launcher, which is of no use
    // without the driver it starts.
    step(isExecutableFile(_env.launcherProgram) && isExecutableFile(_env.audioDriverProgram) &&
             writeEntry(launcherEntryPath(), "Tessura Audio", _env.launcherProgram, carriedVersion(kAudioDriverProgram)),
         "audio autostart entry");

    // Copies that run already end, so the ones started now are the carried versions. The launcher
    // goes first: it stays to start a failed driver again and must not restart the one ended here.
    step(!_env.terminate || _env.terminate(_env.cameraProgram), "ending the running camera host");
    step(!_env.terminate || _env.terminate(_env.launcherProgram), "ending the running driver launcher");
    step(!_env.terminate || _env.terminate(_env.audioDriverProgram), "ending the running audio driver");
    // Starting comes after all the ending, since terminate goes by program name and would end the
    // new copies too. An unset launch counts as a failed step, whereas an unset terminate counts
    // as done.
    step(_env.launch && _env.launch(_env.cameraProgram), "starting the camera host");
    step(_env.launch && _env.launch(_env.launcherProgram), "starting the driver launcher");

    tlog("[AppHelpers installDrivers] %s", succeeded ? "done" : "failed");
    return succeeded;
}

bool DriverInstaller::uninstallDrivers()
{
    tlog("[AppHelpers uninstallDrivers]");
    bool succeeded = true;
    auto step = [&succeeded](bool ok, const char* what) {
        if (!ok) tlog("[AppHelpers uninstallDrivers] %s failed", what);
        succeeded = succeeded && ok;
    };
    // A file that is already gone counts as removed, so uninstalling twice does not fail here.
    // errno is read only after unlink has failed, when its value is meaningful.
    auto removeEntry = [](const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; };

    // The entries go first, so the next login does not start the programs again even if ending
    // them fails below.
    step(removeEntry(cameraEntryPath()), "removing the camera autostart entry");
    step(removeEntry(launcherEntryPath()), "removing the audio autostart entry");
    step(!_env.terminate || _env.terminate(_env.cameraProgram), "ending the camera host");
    // As in installDrivers, the launcher ends before the driver, which it would otherwise start
    // again.
    step(!_env.terminate || _env.terminate(_env.launcherProgram), "ending the driver launcher");
    step(!_env.terminate || _env.terminate(_env.audioDriverProgram), "ending the audio driver");
    // Once the camera host is gone the device can be taken away.
    if (loopbackConfigured())
        step(_env.privilegedRunner && _env.privilegedRunner->run(_env.privilegedHelper, {"uninstall"}),
             "camera device removal");

    tlog("[AppHelpers uninstallDrivers] %s", succeeded ? "done" : "failed");
    return succeeded;
}

}  // namespace tessura

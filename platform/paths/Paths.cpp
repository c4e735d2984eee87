/*
 * Turns environment variables into the client's folder paths, and creates, checks, reads and
 * writes what lies at a path it is given. The path functions only build strings and read the
 * environment afresh on each call, so a returned folder need not exist yet. openPrivateFolder
 * makes the parents through makeDirs, then the folder, and checks the opened descriptor before
 * handing it out. Failures come back as false or -1; only the folder openers add a reason in
 * words.
 */
#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>


namespace tessura::paths {

namespace {

std::string envDir(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // Only an absolute value is taken: XDG_DATA_HOME=data counts as unset and gives the fallback,
    // as does an empty value.
    if (value && value[0] == '/') return value;
    return fallback;
}

}  // namespace

std::string home()
{
    const char* value = std::getenv("HOME");
    if (value && value[0]) return value;
    // With HOME unset or empty the user database decides. The record lies in storage that a later
    // call may overwrite, so its folder is copied into the result at once.
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return "/";
}

std::string dataHome() { return envDir("XDG_DATA_HOME", home() + "/.local/share"); }
std::string configHome() { return envDir("XDG_CONFIG_HOME", home() + "/.config"); }
std::string stateHome() { return envDir("XDG_STATE_HOME", home() + "/.local/state"); }

std::string applicationSupport() { return dataHome() + "/Varnesk/Tessura"; }
std::string configDir() { return configHome() + "/tessura"; }
std::string stateDir() { return stateHome() + "/tessura"; }

std::string runtimeDir()
{
    // XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/tessura; without it and TMPDIR, user
    // 1000 gets /tmp/tessura-1000.
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && value[0] == '/') return std::string(value) + "/tessura";
    // Without a runtime folder: a per-user name in the temporary folder. Anyone may create that
    // name first, so its users check that it is a private folder of ours before they trust it.
    return envDir("TMPDIR", "/tmp") + "/tessura-" + std::to_string(::getuid());
}

int openPrivateFolder(const std::string& folder, bool tighten, std::string& failure)
{
    // An error of 0 means that no errno applies and the text stands alone.
    const auto fail = [&failure](const std::string& what, int error) {
        failure = error != 0 ? what + ": " + std::strerror(error) : what;
        return -1;
    };
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(folder.substr(0, slash), 0700))
        return fail("cannot create " + folder.substr(0, slash), errno);
    // EEXIST says only that something has this name; the open and the checks below decide whether
    // it is usable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + folder, errno);

    // The checks work on the descriptor, so nothing can be swapped in between them and the use.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(folder + " is not a folder (a link or a file)", 0);
        return fail("cannot open " + folder, errno);
    }
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(dirFd);
        return fail("cannot read " + folder, error);
    }
    if (st.st_uid != ::getuid()) {
        ::close(dirFd);
        return fail(folder + " belongs to user " + std::to_string(st.st_uid) + ", not to us", 0);
    }
    // 077 covers the group and other bits: 0750 leaves 050 and is tightened or refused, 0700
    // leaves 0 and passes. A failed fchmod refuses the folder as well.
    if ((st.st_mode & 077) != 0 && !(tighten && ::fchmod(dirFd, 0700) == 0)) {
        ::close(dirFd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return fail(folder + " is open to other users (mode " + mode + ")", 0);
    }
    return dirFd;
}

int openPrivateRuntimeDir(std::string& failure)
{
    return openPrivateFolder(runtimeDir(), false, failure);
}

bool makeDirs(const std::string& path, unsigned mode)
{
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    // mkdir makes one level at a time, so parents come first: /a/b is made as /a, then /a/b.
    // Searching from pos + 1 steps over the leading slash.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes up for a plain file, so the end result is checked; stat follows links, so
    // a link to a folder counts.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string tmp = path + ".tmp-XXXXXX";
    // mkstemp replaces the X's in place, so tmp afterwards holds the real name that rename and
    // unlink need.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    // Set before the rename, so the file never appears under its final name with another mode;
    // unlike a mode given at creation, fchmod ignores the umask.
    bool ok = ::fchmod(fd, mode) == 0;
    const char* data = content.data();
    size_t left = content.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take less than asked: with 10 bytes left and 4 taken, the next round starts 4
        // bytes on with 6 left.
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs after an earlier failure too; the other way round would
    // leak the descriptor.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new content is already in place, so
    // a failure here does not change the answer.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool readFile(const std::string& path, std::string& content, size_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return false;
    }
    // A refusal above leaves content untouched; a failure below leaves it partly filled, so
    // callers must go by the return value.
    content.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        // The file may grow after fstat, so the limit is checked again here; exactly maxBytes is
        // still accepted.
        if (content.size() > maxBytes) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace tessura::paths

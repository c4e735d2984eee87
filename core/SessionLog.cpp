#include "core/SessionLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace tessura {

namespace {

constexpr size_t kStampOffset = 8;   // after "session_"
constexpr size_t kStampLength = 19;  // yyyy_MM_dd_HH_mm_ss
constexpr double kMaxAgeDays = 30.0;
constexpr std::time_t kUnparsableStamp = 978307200;  // 2001-01-01 00:00:00 UTC

bool readDigits(const std::string& text, size_t at, size_t count, int& out)
{
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

int openSessionLog(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return -1;
    // A new file of our own, or else the log this very name already holds (two sessions in one
    // second append, as the log is meant to): a plain file of ours with no other name. Anything
    // else under the name (a link, another user's file, a second name of some file of ours) was
    // put there by someone else and is never written through.
    int file = ::openat(dirFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno == EEXIST) {
        file = ::openat(dirFd, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
                          st.st_nlink != 1 || ::fchmod(file, 0600) != 0)) {
            ::close(file);
            file = -1;
        }
        if (file >= 0) ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    }
    ::close(dirFd);
    return file;
}

}  // namespace

std::string sessionLogStamp(std::time_t time)
{
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y_%m_%d_%H_%M_%S", &local);
    return text;
}

std::optional<std::time_t> parseSessionLogStamp(const std::string& stamp)
{
    if (stamp.size() != kStampLength) return std::nullopt;
    for (size_t at : {4u, 7u, 10u, 13u, 16u})
        if (stamp[at] != '_') return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!readDigits(stamp, 0, 4, year) || !readDigits(stamp, 5, 2, month) || !readDigits(stamp, 8, 2, day) ||
        !readDigits(stamp, 11, 2, hour) || !readDigits(stamp, 14, 2, minute) || !readDigits(stamp, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    std::time_t time = std::mktime(&local);
    // mktime moves 31 April to 1 May; such a text is not a time.
    if (time == -1 || local.tm_mday != day || local.tm_mon != month - 1) return std::nullopt;
    return time;
}

bool isExpiredSessionLog(const std::string& name, std::time_t now)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != "log") return false;
    std::optional<std::time_t> stamp;
    if (name.size() >= kStampOffset + kStampLength) stamp = parseSessionLogStamp(name.substr(kStampOffset, kStampLength));
    double ageDays = std::difftime(now, stamp.value_or(kUnparsableStamp)) / 86400.0;
    return ageDays > kMaxAgeDays;
}

std::vector<std::string> purgeSessionLogs(const std::string& folder, std::time_t now)
{
    std::vector<std::string> deleted;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return deleted;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !isExpiredSessionLog(name, now)) continue;
        std::string path = folder + "/" + name;
        struct stat st {};
        // Only files: a folder that happens to end in ".log" is left alone.
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) deleted.push_back(name);
    }
    ::closedir(dir);
    return deleted;
}

StderrRedirect::~StderrRedirect()
{
    stop();
}

bool StderrRedirect::start(const std::string& path)
{
    std::fflush(stderr);
    int file = openSessionLog(path);
    if (file < 0) return false;
    int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || ::dup2(file, STDERR_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        ::close(file);
        return false;
    }
    ::close(file);
    // A second start keeps only the newest way back: the redirected descriptor.
    if (_stderrSave >= 0) ::close(_stderrSave);
    _stderrSave = saved;
    return true;
}

void StderrRedirect::stop()
{
    if (_stderrSave < 0) return;
    std::fflush(stderr);
    ::dup2(_stderrSave, STDERR_FILENO);
    ::close(_stderrSave);
    _stderrSave = -1;
}

}  // namespace tessura

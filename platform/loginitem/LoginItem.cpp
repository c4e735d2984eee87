#include "platform/loginitem/LoginItem.h"

#include "platform/paths/Paths.h"

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

namespace tessura {

namespace {

// Quotes a path for an Exec line of a desktop entry: the characters that the format reserves
// inside quotes are escaped with a backslash, and then every backslash is escaped once more
// because the whole value is a string value (so a backslash of the path takes four).
std::string quoteExecArgument(const std::string& arg)
{
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '\n' || c == '\r') continue;
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        quoted += c;
    }
    quoted += '"';
    if (quoted.find('%') != std::string::npos) {
        std::string escaped;
        for (char c : quoted) {
            escaped += c;
            if (c == '%') escaped += '%';
        }
        quoted = escaped;
    }
    return quoted;
}

}  // namespace

std::string quoteDesktopExecArgument(const std::string& argument) { return quoteExecArgument(argument); }

LoginItem::LoginItem(std::string identifier, std::string program)
    : _identifier(std::move(identifier)), _program(std::move(program))
{
}

std::string LoginItem::entryPath() const
{
    return paths::configHome() + "/autostart/" + _identifier + ".desktop";
}

bool LoginItem::setEnabled(bool enabled)
{
    if (!enabled) {
        if (::unlink(entryPath().c_str()) == 0) return true;
        return errno == ENOENT;
    }
    if (!paths::makeDirs(paths::configHome() + "/autostart", 0700)) return false;
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tessura\n"
        "Exec=" + quoteExecArgument(_program) + "\n"
        "X-GNOME-Autostart-enabled=true\n"
        "NoDisplay=true\n";
    return paths::writeFileAtomically(entryPath(), entry, 0644);
}

bool LoginItem::isEnabled() const
{
    struct stat st {};
    return ::stat(entryPath().c_str(), &st) == 0;
}

}  // namespace tessura

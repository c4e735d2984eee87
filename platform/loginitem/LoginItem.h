#pragma once
// Starting the client at log-in: an XDG autostart entry, named after the launcher's identifier,
// in $XDG_CONFIG_HOME/autostart. The entry starts the given program directly, with no shell.

#include <string>

namespace tessura {

// One argument of an Exec line of a desktop entry, quoted so that the desktop passes exactly this
// text to the program: quotes, backslashes, dollars, backquotes and percent signs included.
std::string quoteDesktopExecArgument(const std::string& argument);

class LoginItem {
public:
    // identifier: e.g. "com.varnesk.tessura.macos.app.clientLauncher"; program: absolute path.
    LoginItem(std::string identifier, std::string program);

    // Writes or removes the autostart entry. True on success.
    bool setEnabled(bool enabled);
    bool isEnabled() const;
    std::string entryPath() const;

private:
    std::string _identifier;
    std::string _program;
};

}  // namespace tessura

#pragma once
// The running client answers on the session bus so that starting it a second time brings its menu
// up: on a desktop where the status item is hard to find (no tray), starting the program again is
// how a user reaches it.

#include <QObject>

#include <functional>

namespace tessura {

class MenuBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varnesk.Tessura.Menu")

public:
    static constexpr const char* kService = "com.varnesk.Tessura";
    static constexpr const char* kPath = "/com/varnesk/Tessura/Menu";

    // Registers this copy on the session bus; showMenu runs on the main thread for each request.
    // False (logged) when there is no session bus or the name is taken.
    bool registerService(std::function<void()> showMenu);
    // Asks the copy that runs to show its menu; false when none answered.
    static bool askRunningCopyToShowMenu();

public slots:
    Q_SCRIPTABLE void ShowMenu();

private:
    std::function<void()> _showMenu;
};

}  // namespace tessura

#pragma once
// The record of one row of a list-style menu: the main popover's presenter row and hub list, the
// three-dots submenu, the presenter chooser and the settings sidebar. It carries no behaviour: the
// application fills it, row views copy it, and the menu performs its action when it is chosen.
//
// Rows are written and read on the main thread.

#include <QColor>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tessura {

class MenuItemProperty;

// What an action receives: the dictionary a presenter-row button or a hub row passes
// ({"action", "view", "sender"} or {"key"}), or the chosen row itself for the submenus, the
// chooser and the sidebar.
struct MenuActionArgument {
    nlohmann::json info;
    std::shared_ptr<MenuItemProperty> item;
};
using MenuAction = std::function<void(const MenuActionArgument&)>;

class MenuItemProperty {
public:
    bool enabled = true;
    bool hidden = false;
    std::optional<QString> title;
    std::optional<QString> attributedTitle;  // rich text (HTML); shown instead of title when set
    double height = 30.0;
    bool showState = false;
    bool checked = false;
    // Free slots: text, integer or boolean values; null while empty.
    nlohmann::json userDefined_1, userDefined_2, userDefined_3, userDefined_4, userDefined_5, userDefined_6;
    bool multipresentation = false;
    MenuAction action;
    QColor backgroundColor = QColor::fromRgbF(1.0, 1.0, 1.0, 1.0);
    QColor highlightBackgroundColor = QColor::fromRgbF(229.0 / 255.0, 229.0 / 255.0, 229.0 / 255.0, 1.0);
    QColor textColor = QColor::fromRgbF(0.0, 0.0, 0.0, 1.0);
    bool hasSubmenu = false;
    QString shortcut;
    bool underlineOnHover = false;
    bool reserved = false;

    // The text a row shows: the styled title when present, else the plain one.
    QString displayTitle() const { return attributedTitle ? *attributedTitle : title.value_or(QString()); }
    // Whether choosing the row does anything.
    bool isActionable() const { return enabled && static_cast<bool>(action); }
};

using MenuItemPropertyPtr = std::shared_ptr<MenuItemProperty>;
// Menus keep their rows by position: 0, 1, 2 … without gaps.
using MenuRows = std::map<int, MenuItemPropertyPtr>;

}  // namespace tessura

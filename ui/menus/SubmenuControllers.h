#pragma once
// The two small list popovers beside the main popover: the three-dots submenu
// (MainSubmenuController: five fixed rows, wireless camera, multicam layout, settings, disconnect,
// quit) and the presenter chooser (SharingMenuController: one checkable row per presenter,
// refilled each time it opens). Both show MenuItemProperty rows with DefaultMenuItemViewItem
// items; which rows exist and what they do is the application's.
//
// Choosing an enabled row with an action performs that action (through the target, which by
// default simply performs it) with the row itself as MenuActionArgument::item; no row stays
// selected. Rows are 160 wide at least and as wide as the widest row; the width never shrinks.
//
// Main thread only.

#include "common/MenuItemProperty.h"
#include "ui/base/ViewController.h"

#include <functional>

namespace tessura::ui {

class DefaultMenuItemViewItem;
class RowListView;

class MenuListController : public ViewController {
    Q_OBJECT
public:
    using Target = std::function<void(const MenuAction& action, const MenuActionArgument& argument)>;
    static constexpr double kInitialMenuWidth = 160.0;
    static constexpr double kChooserRowHeight = 30.0;

    void setMenuItems(MenuRows rows) { _menuItems = std::move(rows); }
    const MenuRows& menuItems() const { return _menuItems; }
    void setTarget(Target target) { _target = std::move(target); }

    // Reloads the rows and sizes the view (and its window); returns the height, 0 before the view
    // is loaded.
    double refresh();
    double menuWidth() const { return _menuWidth; }

    RowListView* collectionView() const { return _collectionView; }
    DefaultMenuItemViewItem* itemAt(int index) const;

protected:
    explicit MenuListController(QObject* parent);
    QWidget* loadView() override;
    void viewDidLoad() override;
    // The height of the listed rows.
    virtual double contentHeight() const = 0;
    // Whether the window keeps its origin when it is resized.
    virtual bool keepsOrigin() const = 0;
    virtual double rowHeight(const MenuItemProperty& row) const;

    MenuRows _menuItems;

private:
    void configure(DefaultMenuItemViewItem& item, int index);
    void choose(int index, DefaultMenuItemViewItem& item);

    Target _target;
    double _menuWidth = kInitialMenuWidth;
    RowListView* _collectionView = nullptr;
};

class MainSubmenuController : public MenuListController {
    Q_OBJECT
public:
    enum Row { WirelessCamera = 0, MulticamLayout = 1, Settings = 2, Disconnect = 3, Quit = 4 };
    explicit MainSubmenuController(QObject* parent = nullptr);

protected:
    double contentHeight() const override;
    bool keepsOrigin() const override { return true; }
};

class SharingMenuController : public MenuListController {
    Q_OBJECT
public:
    explicit SharingMenuController(QObject* parent = nullptr);

protected:
    double contentHeight() const override;
    bool keepsOrigin() const override { return false; }
    double rowHeight(const MenuItemProperty&) const override { return kChooserRowHeight; }
};

}  // namespace tessura::ui

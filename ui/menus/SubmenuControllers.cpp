/*
 * Fills a RowListView from a map of menu rows, keeps the menu wide enough for its widest row and
 * runs the action of a chosen row. viewDidLoad wires the list's callbacks to the controller and
 * does the first refresh; later changes to the map show after another refresh. The list's count is
 * the map's size and rows are looked up by list index, so keys should run from 0 without gaps; a
 * missing or null entry gets height 0 and does nothing when chosen. The subclasses supply the
 * content height and decide whether the window keeps its position.
 */
#include "ui/menus/SubmenuControllers.h"

#include "ui/menus/RowListView.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/views/DefaultMenuItemViewItem.h"
#include "ui/windows/Popover.h"

#include <QVBoxLayout>

#include <cmath>

namespace tessura::ui {

MenuListController::MenuListController(QObject* parent) : ViewController(parent) {}

QWidget* MenuListController::loadView()
{
    auto* root = new CustomView();
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _collectionView = new RowListView(root);
    layout->addWidget(_collectionView);
    layout->addStretch(1);
    return root;
}

void MenuListController::viewDidLoad()
{
    // These lists never scroll.
    _collectionView->setMaxVisibleRows(0);
    _collectionView->setRowWidth(static_cast<int>(std::ceil(_menuWidth)));
    // The static casts in the callbacks below and in itemAt rely on this factory making nothing
    // but DefaultMenuItemViewItem objects.
    _collectionView->setItemFactory([](QObject* owner) { return new DefaultMenuItemViewItem(owner); });
    _collectionView->setConfigure([this](CollectionViewItem& item, int index) {
        configure(static_cast<DefaultMenuItemViewItem&>(item), index);
    });
    _collectionView->setRowHeight([this](int index) {
        auto it = _menuItems.find(index);
        return it == _menuItems.end() || !it->second ? 0.0 : rowHeight(*it->second);
    });
    _collectionView->setChooseHandler([this](int index, CollectionViewItem& item) {
        choose(index, static_cast<DefaultMenuItemViewItem&>(item));
    });
    refresh();
}

// The list sizes its rows through this, while refresh sizes the root by contentHeight. An override
// of one has to agree with the other, or the root cuts rows off or leaves a gap.
double MenuListController::rowHeight(const MenuItemProperty& row) const { return row.hidden ? 0.0 : row.height; }

DefaultMenuItemViewItem* MenuListController::itemAt(int index) const
{
    return _collectionView ? static_cast<DefaultMenuItemViewItem*>(_collectionView->itemAt(index)) : nullptr;
}

void MenuListController::configure(DefaultMenuItemViewItem& item, int index)
{
    auto it = _menuItems.find(index);
    if (it == _menuItems.end() || !it->second) return;
    const MenuItemProperty& row = *it->second;
    item.setRepresentedObject(it->second);
    CustomView* rowView = item.customView();
    // Items are reused across reloads, so what an earlier row left must be replaced: the flags are
    // set even when they are false.
    rowView->clear();
    rowView->setBackgroundColor(colors::white());
    rowView->setHighlightColor(colors::hoverGrey());
    item.setShowState(row.showState);
    item.setChecked(row.checked);
    item.setSubmenu(row.hasSubmenu);
    item.setShortcut(row.shortcut);
    if (row.attributedTitle) item.setAttributedTitle(row.attributedTitle);
    else item.setTitle(row.title);
}

void MenuListController::choose(int index, DefaultMenuItemViewItem& item)
{
    auto it = _menuItems.find(index);
    if (it == _menuItems.end() || !it->second) return;
    // The shared copy keeps the row alive while its action runs, even if that action replaces the
    // rows through setMenuItems.
    MenuItemPropertyPtr row = it->second;
    if (!row->isActionable()) return;
    // The row acts at once and nothing stays selected: a row view has no selected look.
    item.customView()->clear();
    const MenuActionArgument argument{nullptr, row};
    if (_target) {
        // Called through a copy, since the target may call setTarget and so destroy the stored
        // function while it runs.
        auto target = _target;
        target(row->action, argument);
        return;
    }
    auto action = row->action;
    action(argument);
}

double MenuListController::refresh()
{
    if (!isViewLoaded()) return 0.0;
    const int count = static_cast<int>(_menuItems.size());
    _collectionView->reloadData(count);
    // The widest title sets the width of every row; the menu never narrows again.
    const double widest = _collectionView->widestFittingWidth();
    // Rows can be measured only once configured, so growth takes a second pass, which also widens
    // the list itself. From a width of 160, a widest row of 183 gives 183 and a reload; one of 120
    // changes nothing.
    if (widest > _menuWidth) {
        _menuWidth = widest;
        _collectionView->setRowWidth(static_cast<int>(std::ceil(_menuWidth)));
        _collectionView->reloadData(count);
    }
    const double height = contentHeight();
    QWidget* root = view();
    QWidget* window = root->window();
    // Read before the resize, so that the window can be put back if fitting it shifts it.
    const QPoint origin = window->pos();
    root->setFixedSize(static_cast<int>(std::ceil(_menuWidth)), static_cast<int>(std::lround(height)));
    // A root that is its own window already has its final size from setFixedSize.
    if (window != root) {
        if (auto* popover = qobject_cast<Popover*>(window)) popover->fitToContent();
        else window->adjustSize();
        if (keepsOrigin()) window->move(origin);
    }
    return height;
}

MainSubmenuController::MainSubmenuController(QObject* parent) : MenuListController(parent)
{
    // The enum values 0 to 4 serve as map keys and list indexes, so their order is the order on
    // screen. A new row needs a value within this range for the loops here and in contentHeight to
    // reach it.
    for (int i = WirelessCamera; i <= Quit; ++i) _menuItems[i] = std::make_shared<MenuItemProperty>();
}

double MainSubmenuController::contentHeight() const
{
    // Hidden rows add nothing, as in rowHeight: five rows of 30 with one hidden give 120.
    double height = 0.0;
    for (int i = WirelessCamera; i <= Quit; ++i) {
        auto it = _menuItems.find(i);
        if (it != _menuItems.end() && it->second && !it->second->hidden) height += it->second->height;
    }
    return height;
}

SharingMenuController::SharingMenuController(QObject* parent) : MenuListController(parent) {}

// Three rows give 90. This and the rowHeight override share one constant and both disregard the
// hidden flag, so they must change together.
double SharingMenuController::contentHeight() const
{
    // Chooser rows are never hidden and always one line high.
    return static_cast<double>(_menuItems.size()) * kChooserRowHeight;
}

}  // namespace tessura::ui

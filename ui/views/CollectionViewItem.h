#pragma once
// One item of a list-style menu: a view controller that shows one row record. Lists make an item
// per shown row and may hand an item back for another row at a reload, so every configuration
// sets the item completely again.

#include "common/MenuItemProperty.h"
#include "ui/base/ViewController.h"

namespace tessura::ui {

class CollectionViewItem : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    // The row the item shows; the menu reads it back when the item is chosen.
    void setRepresentedObject(MenuItemPropertyPtr row) { _representedObject = std::move(row); }
    const MenuItemPropertyPtr& representedObject() const { return _representedObject; }

private:
    MenuItemPropertyPtr _representedObject;
};

}  // namespace tessura::ui

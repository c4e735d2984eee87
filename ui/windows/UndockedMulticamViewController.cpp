/*
 * Builds a window content with the title bar on top and the multicam picture filling the rest. The
 * base class supplies the views and the post-and-close step; this class arranges them and ties the
 * button to dockAction.
 */
#include "ui/windows/UndockedMulticamViewController.h"

#include "common/Keys.h"
#include "ui/views/CustomView.h"
#include "ui/windows/TitleBar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessura::ui {

UndockedMulticamViewController::UndockedMulticamViewController(QObject* parent)
    : MulticamPreviewController("MulticamDock", "MULTICAMLAYOUT_DOCK", parent)
{
}

QWidget* UndockedMulticamViewController::loadView()
{
    auto* root = new CustomView();
    root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Must come first: the connection and layouts below need the shared views to exist.
    makeSharedViews(root);
    connect(_multicamUndockButton, &QToolButton::clicked, this, [this] { dockAction(); });

    // The dock button sits at the right end of the title bar.
    auto* bar = new QHBoxLayout(_titleBar);
    bar->setContentsMargins(0, 0, 4, 0);
    // The stretch takes the spare width and pushes the button to the right.
    bar->addStretch(1);
    bar->addWidget(_multicamUndockButton);
    _multicamUndockButton->setFixedSize(20, 20);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_titleBar);
    layout->addWidget(_multicamContentView, 1);
    return root;
}

void UndockedMulticamViewController::dockAction() { postAndCloseWindow(notes::DockEvent); }

}  // namespace tessura::ui

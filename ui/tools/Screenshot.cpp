#include "ui/tools/Screenshot.h"

#include "ui/controls/CustomButton.h"
#include "ui/controls/TextFields.h"
#include "ui/dialogs/DialogViewController.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/views/DefaultMenuItemViewItem.h"
#include "ui/windows/Popover.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QVBoxLayout>

namespace tessura::ui {

QImage grabImage(QWidget& widget)
{
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    if (!widget.testAttribute(Qt::WA_Resized)) widget.adjustSize();
    return widget.grab().toImage();
}

bool grabToPng(QWidget& widget, const QString& path) { return grabImage(widget).save(path, "PNG"); }

namespace {

// The mouse over a view, as the desktop would report it.
void hover(QWidget* view)
{
    const QPointF local(view->width() / 2.0, view->height() / 2.0);
    QEnterEvent enter(local, local, view->mapToGlobal(local));
    QApplication::sendEvent(view, &enter);
}

// A row of the submenu or sidebar, as their lists configure it.
QWidget* menuRow(QWidget& keeper, const char* titleKey, bool showState, bool checked, bool submenu,
                 const QString& shortcut, int width)
{
    auto* item = new DefaultMenuItemViewItem(&keeper);
    item->customView()->clear();
    item->setShowState(showState);
    item->setChecked(checked);
    item->setSubmenu(submenu);
    item->setShortcut(shortcut);
    item->setTitle(localized(titleKey));
    item->view()->setFixedSize(width, 30);
    return item->view();
}

QWidget* submenuColumn(QWidget& keeper, QWidget* parent, bool hoverSecond)
{
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(menuRow(keeper, "WIRELESSCAMERA_TITLE", false, false, false, QString(), 160));
    QWidget* settings = menuRow(keeper, "THREEDOTSMENU_SETTINGS", true, true, false, QString(), 160);
    layout->addWidget(settings);
    layout->addWidget(menuRow(keeper, "THREEDOTSMENU_MULTICAM", false, false, true, QString(), 160));
    layout->addWidget(menuRow(keeper, "THREEDOTSMENU_QUIT", false, false, false, QStringLiteral("Ctrl+Q"), 160));
    if (hoverSecond) hover(settings);
    return column;
}

QWidget* dialog(QWidget& keeper, std::optional<QString> second)
{
    auto* controller = new DialogViewController(&keeper);
    controller->setMessageText(localized("MESSAGEBOX_INSTALLDRIVERSNOW_MESSAGE_1"));
    controller->setDialogTitle(localized("MESSAGEBOX_INSTALLDRIVERSNOW_TITLE"));
    controller->setFirstButtonTitle(localized("MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_OK"), true);
    controller->setSecondButtonTitle(second, false);
    return controller->view();
}

}  // namespace

std::vector<ScreenshotScene> screenshotGallery()
{
    return {
        {"custom-view", [](QWidget&) {
             auto* view = new CustomView();
             view->setFixedSize(207, 30);
             return view;
         }},
        {"custom-view-hover", [](QWidget&) {
             auto* view = new CustomView();
             view->setFixedSize(207, 30);
             hover(view);
             return view;
         }},
        {"submenu-rows", [](QWidget& keeper) { return submenuColumn(keeper, nullptr, true); }},
        {"sidebar-rows", [](QWidget& keeper) {
             auto* column = new QWidget();
             auto* layout = new QVBoxLayout(column);
             layout->setSizeConstraint(QLayout::SetFixedSize);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->setSpacing(0);
             for (const char* key : {"SETTINGS_TAB_ROOMINFO", "SETTINGS_TAB_GENERAL", "SETTINGS_TAB_PRESENTATION"}) {
                 auto* item = new DefaultMenuItemViewItem(&keeper);
                 item->setCheckable(false);
                 item->setShowState(false);
                 item->setTitle(localized(key));
                 item->setTextMargin(20.0);
                 item->customView()->setBackgroundColor(colors::hoverGrey());
                 item->customView()->setHighlightColor(grey255(204));
                 item->view()->setFixedSize(180, 30);
                 layout->addWidget(item->view());
             }
             return column;
         }},
        {"dialog-two-buttons", [](QWidget& keeper) {
             return dialog(keeper, localized("MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_CANCEL"));
         }},
        {"dialog-one-button", [](QWidget& keeper) { return dialog(keeper, std::nullopt); }},
        {"buttons", [](QWidget&) {
             auto* strip = new QWidget();
             strip->setAutoFillBackground(true);
             strip->setPalette(QPalette(Qt::white));
             auto* layout = new QHBoxLayout(strip);
             auto* plain = new CustomButton(QStringLiteral("Cancel"), strip);
             auto* byDefault = new CustomButton(QStringLiteral("OK"), strip);
             byDefault->setDefault(true);
             auto* hovered = new CustomButton(QStringLiteral("Hover"), strip);
             hover(hovered);
             auto* disabled = new CustomButton(QStringLiteral("Disabled"), strip);
             disabled->setEnabled(false);
             for (QWidget* w : {plain, byDefault, hovered, disabled}) layout->addWidget(w);
             return strip;
         }},
        {"search-field", [](QWidget&) {
             auto* field = new NoFocusSearchField();
             field->setFont(ui::font("Roboto-Light", kSmallSystemFontSize));
             QPalette p = field->palette();
             p.setColor(QPalette::Base, QColor::fromRgbF(0.808f, 0.808f, 0.808f));
             field->setPalette(p);
             field->setText(QStringLiteral("Meeting"));
             field->setFixedSize(160, 22);
             return field;
         }},
        {"popover-with-border", [](QWidget& keeper) {
             auto* content = new ViewController(&keeper);
             auto* popover = new Popover(content);
             popover->setBorderColor(QColor(216, 97, 86));
             popover->setBorderWidth(2.0);
             auto* layout = new QVBoxLayout(content->view());
             layout->setContentsMargins(0, 0, 0, 0);
             layout->setSpacing(0);
             layout->addWidget(submenuColumn(keeper, content->view(), false));
             popover->fitToContent();
             return popover;
         }},
    };
}

std::vector<QString> writeScreenshots(const QString& folder, const QString& filter)
{
    QDir().mkpath(folder);
    std::vector<QString> written;
    for (const ScreenshotScene& scene : screenshotGallery()) {
        if (!filter.isEmpty() && !scene.name.contains(filter)) continue;
        QWidget keeper;
        std::unique_ptr<QWidget> owned;
        QWidget* widget = scene.make(keeper);
        if (!widget->parent()) owned.reset(widget);
        const QString path = QDir(folder).filePath(scene.name + QStringLiteral(".png"));
        if (grabToPng(*widget, path)) written.push_back(path);
    }
    return written;
}

}  // namespace tessura::ui

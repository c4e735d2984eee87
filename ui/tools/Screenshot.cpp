/*
 * Renders a gallery of interface scenes, built from the client's own controllers with fixed sample
 * data, and saves them as PNG files. screenshotGallery pairs each name with a builder function;
 * writeScreenshots runs the builders that pass its filter, grabs the widget each one returns and
 * saves it. Builders hang their controllers on the keeper widget they are given, so these last
 * until the picture is taken, while a returned widget that has no parent is deleted by the writing
 * loop. Some builders turn a nested event loop before returning, so a running QApplication is
 * needed and other queued work may run in between.
 */
#include "ui/tools/Screenshot.h"

#include "ui/controls/CustomButton.h"
#include "ui/controls/TextFields.h"
#include "ui/dialogs/DialogViewController.h"
#include "ui/menus/HeaderMenuItemViewController.h"
#include "ui/menus/MainMenuController.h"
#include "ui/menus/SubmenuControllers.h"
#include "ui/settings/SettingsViewController.h"
#include "platform/defaults/Defaults.h"
#include "common/DiscoveredHub.h"
#include "common/Keys.h"
#include "platform/surface/VideoSurface.h"
#include "ui/windows/WindowStyle.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/views/DefaultMenuItemViewItem.h"
#include "ui/windows/MulticamViewController.h"
#include "ui/windows/Popover.h"
#include "ui/windows/PresenterViewController.h"
#include "ui/windows/UndockedMulticamViewController.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

namespace tessura::ui {

// Most widgets get here without ever having been shown, so styling and layout are forced first. A
// widget that was given a size keeps it; WA_Resized is what tells the two cases apart, and only a
// widget nobody sized is adjusted to its size hint.
QImage grabImage(QWidget& widget)
{
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    if (!widget.testAttribute(Qt::WA_Resized)) widget.adjustSize();
    return widget.grab().toImage();
}

// False when the file cannot be written, and also when the grab produced an empty image, which Qt
// refuses to save.
bool grabToPng(QWidget& widget, const QString& path) { return grabImage(widget).save(path, "PNG"); }

namespace {

// The mouse over a view, as the desktop would report it.
void hover(QWidget* view)
{
    // The centre comes from the view's present size, so a row should be sized before it is
    // hovered: 160 by 30 gives (80, 15). sendEvent delivers at once, without an event loop, so the
    // view has handled the event before the caller goes on.
    const QPointF local(view->width() / 2.0, view->height() / 2.0);
    QEnterEvent enter(local, local, view->mapToGlobal(local));
    QApplication::sendEvent(view, &enter);
}

// A row of the submenu or sidebar, as their lists configure it.
QWidget* menuRow(QWidget& keeper, const char* titleKey, bool showState, bool checked, bool submenu,
                 const QString& shortcut, int width)
{
    // The item is created on the keeper and only its view is returned, so the caller can move the
    // view into a layout of its own while the item lives on after this function.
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

// Four rows of 160 by 30 stacked without gaps. With a null parent the column is a top-level widget
// that writeScreenshots deletes; with a parent it belongs to that widget.
QWidget* submenuColumn(QWidget& keeper, QWidget* parent, bool hoverSecond)
{
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    // Ties the column to its layout's size hint, here 160 by 120, so no caller has to size it.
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

// The second title goes to the controller as it is: std::nullopt is how the one-button scene asks
// for a dialog without a second button, which is not the same as passing an empty title.
QWidget* dialog(QWidget& keeper, std::optional<QString> second)
{
    auto* controller = new DialogViewController(&keeper);
    controller->setMessageText(localized("MESSAGEBOX_INSTALLDRIVERSNOW_MESSAGE_1"));
    controller->setDialogTitle(localized("MESSAGEBOX_INSTALLDRIVERSNOW_TITLE"));
    controller->setFirstButtonTitle(localized("MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_OK"), true);
    controller->setSecondButtonTitle(second, false);
    return controller->view();
}

// The userDefined slots are told apart by number alone: 1 is the key, 2 the users flag, 3 the HDMI
// flag and 4 the icon. The presenter row in mainMenu puts other things in the same slots, so a
// change of order here must not be copied there.
MenuItemPropertyPtr hubRow(const char* key, const char* title, bool users, bool hdmi, int icon, bool reserved = false)
{
    auto row = std::make_shared<MenuItemProperty>();
    row->title = QString::fromUtf8(title);
    row->userDefined_1 = key;
    row->userDefined_2 = users;
    row->userDefined_3 = hdmi;
    row->userDefined_4 = icon;
    row->reserved = reserved;
    return row;
}

// The main popover as the application fills it: presenter row slots, hub rows, popover window.
struct MainMenuScene {
    // The three status numbers go unchanged into the presenter row. The defaults describe a menu
    // with four hubs and nothing being presented, so a scene sets only the fields in which it
    // differs.
    int playStatus = 0;
    bool multipresentation = false;
    int cameraStatus = 0;
    int lockStatus = 0;
    bool openPresentationHidden = true;
    bool setMeAsSpeakerHidden = true;
    bool addPresentationHidden = true;
    bool presenterHidden = false;
    int hubs = 4;
    bool askCode = false;
    bool appBanner = false;
    // An empty message or title means that the matching setter is not called at all, so the menu
    // keeps its own initial state there.
    QString message;
    QString title;
    // Read only together with a title; a scene with a title and no code of its own hands 0 to the
    // header.
    int code = 0;
};

// Works from the data outwards: the presenter row and hub list are filled, then the optional
// banner, title, code prompt and message are applied, then one refresh brings the menu up to date.
// The popover is wrapped around it after that and fitted last, so that it measures the finished
// content.
QWidget* mainMenu(QWidget& keeper, const MainMenuScene& scene)
{
    auto* menu = new MainMenuController(&keeper);
    // The stars of the pictures do not depend on the reviewer's own preferred rooms.
    menu->setPreferredRooms([](const std::string& key) { return key == "ZVR@127.0.0.2"; },
                            [](const std::string&, bool) {});
    // A reference to the row the menu already holds, so the writes below reach the menu without a
    // setter call. It relies on the constructor having created row 0.
    MenuItemProperty& row = *menu->menuItems().at(0);
    row.height = MainMenuController::kPresenterRowHeight;
    row.hidden = scene.presenterHidden;
    row.userDefined_1 = scene.playStatus;
    row.userDefined_2 = scene.openPresentationHidden;
    row.userDefined_3 = scene.cameraStatus;
    row.userDefined_4 = scene.setMeAsSpeakerHidden;
    row.userDefined_5 = scene.lockStatus;
    row.userDefined_6 = scene.addPresentationHidden;
    row.multipresentation = scene.multipresentation;
    // The first four rows include a reserved room, one with users and HDMI, and one with HDMI
    // only, so the default count of four already shows these variants. The second key has to stay
    // equal to the one tested in the preferred rooms callback above, or no row counts as
    // preferred.
    const MenuItemPropertyPtr all[] = {
        hubRow("ZVR@127.0.0.1", "Reserved room", false, false, 1, true),
        hubRow("ZVR@127.0.0.2", "Board room", true, true, 2),
        hubRow("ZVR@127.0.0.3", "Auditorium", false, true, 3),
        hubRow("ZVR@127.0.0.4", "Lab", false, false, 1),
        hubRow("ZVR@127.0.0.5", "Meeting room 5", false, false, 0),
        hubRow("ZVR@127.0.0.6", "Meeting room 6", false, false, 1),
        hubRow("ZVR@127.0.0.7", "Meeting room 7", false, false, 1),
        hubRow("ZVR@127.0.0.8", "Meeting room 8", false, false, 1),
        hubRow("ZVR@127.0.0.9", "Meeting room 9", false, false, 1),
        hubRow("ZVR@127.0.0.10", "Meeting room 10", false, false, 1),
    };
    MenuRows rows;
    // Takes the first scene.hubs samples, capped at the array's length: 4 gives rows 0 to 3, 10
    // gives them all, and 0 leaves the list empty for the scenes without hubs.
    for (int i = 0; i < std::min<int>(scene.hubs, static_cast<int>(std::size(all))); ++i) rows[i] = all[i];
    menu->setHubItems(rows);
    if (scene.appBanner) menu->setUpdateAppNotificationHidden(false);
    if (!scene.title.isEmpty()) {
        menu->getHeaderViewController()->setSearchFieldHidden(true);
        menu->getHeaderViewController()->setTitleAndCode(scene.title, scene.code);
    }
    if (scene.askCode) {
        // Both callbacks do nothing, since nobody enters a code while the picture is taken; the
        // prompt only has to be visible.
        menu->forRoomNameAskPin(QStringLiteral("Board room"), QStringLiteral("ZVR@127.0.0.2"),
                                [](std::int32_t, std::function<void(std::int32_t)>) {}, [](std::int32_t) {});
        menu->getHeaderViewController()->setCloseIconHidden(true);
    }
    if (!scene.message.isEmpty()) menu->setMessage(scene.message, 0.0);
    menu->refresh();
    auto* popover = new Popover(menu);
    popover->setBorderColor(grey255(204));
    popover->setBorderWidth(1.0);
    popover->fitToContent();
    return popover;
}

QWidget* threeDotsSubmenu(QWidget& keeper)
{
    auto* submenu = new MainSubmenuController(&keeper);
    const char* keys[] = {"WIRELESSCAMERA_TITLE", "THREEDOTSMENU_MULTICAM", "THREEDOTSMENU_SETTINGS",
                          "THREEDOTSMENU_DISCONNECT", "THREEDOTSMENU_QUIT"};
    // The submenu brings its own rows, so only titles are assigned here, by position. The keys
    // must therefore stay in the row order of MainSubmenuController, and their number must match
    // the loop's 5.
    for (int i = 0; i < 5; ++i) submenu->menuItems().at(i)->title = localized(keys[i]);
    submenu->menuItems().at(MainSubmenuController::MulticamLayout)->hidden = true;
    auto* popover = new Popover(submenu);
    popover->setBorderColor(colors::submenuBorder());
    popover->setBorderWidth(kSubmenuBorderWidth);
    submenu->refresh();
    popover->fitToContent();
    return popover;
}

// Unlike threeDotsSubmenu, which writes into existing rows, this hands the controller a new set.
// The refresh comes before the fit so that the popover is measured with the three names in place.
QWidget* presenterChooser(QWidget& keeper)
{
    auto* chooser = new SharingMenuController(&keeper);
    MenuRows rows;
    const char* names[] = {"Anna", "Bruno", "Carla"};
    for (int i = 0; i < 3; ++i) {
        auto row = std::make_shared<MenuItemProperty>();
        row->title = QString::fromLatin1(names[i]);
        row->showState = true;
        // Only index 1, Bruno, is checked, so one picture shows both the checked and the unchecked
        // state.
        row->checked = i == 1;
        rows[i] = row;
    }
    chooser->setMenuItems(rows);
    auto* popover = new Popover(chooser);
    popover->setBorderColor(grey255(204));
    popover->setBorderWidth(1.0);
    chooser->refresh();
    popover->fitToContent();
    return popover;
}

// A picture as a stream would bring it: colour bars, a circle that shows a squashed aspect ratio,
// and its size written in the middle.
QImage testPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter painter(&picture);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    const int n = static_cast<int>(std::size(bars));
    // Both edges of a bar come from i * width / n, so neighbours share an edge and the last bar
    // ends exactly at the width. For 1280 pixels and 7 bars the first covers 0 to 182, the second
    // 182 to 365 and the last 1097 to 1280. No column is left unpainted, which matters because a
    // new QImage starts with undefined pixels.
    for (int i = 0; i < n; ++i)
        painter.fillRect(QRect(i * width / n, 0, (i + 1) * width / n - i * width / n, height), bars[i]);
    // A grey frame marks the picture's edges, also where a bar is as white as the window.
    const int frame = std::max(4, height / 60);
    painter.setPen(QPen(QColor(96, 96, 96), frame));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on the outline it draws, so the rectangle is pulled in by half the
    // thickness to keep the whole frame inside the picture: a height of 720 gives a frame of 12
    // and an inset of 6.
    painter.drawRect(QRect(0, 0, width, height).adjusted(frame / 2, frame / 2, -frame / 2, -frame / 2));
    painter.setRenderHint(QPainter::Antialiasing);
    // Circle, outline and lettering all scale with the shorter side, so small and large pictures
    // look alike: 1280 by 720 gives a radius of 240, an outline of 12 and text of 60 pixels.
    const int r = std::min(width, height) / 3;
    painter.setPen(QPen(Qt::black, std::max(2, r / 20)));
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(QPoint(width / 2, height / 2), r, r);
    painter.setPen(Qt::white);
    painter.setFont(ui::font("Roboto-Bold", r / 4.0));
    painter.drawText(QRect(0, height / 2 - r, width, r), Qt::AlignCenter, QStringLiteral("%1 \u00d7 %2").arg(width).arg(height));
    return picture;
}

// Turns the event loop until the panel's pending status is applied.
void settle(MulticamViewController& panel)
{
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Upper limit of two seconds. If the panel still reports a pending update by then, the loop
    // ends anyway and the picture shows whatever is there, rather than hanging the whole run.
    guard.start(2000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!panel.isUpdateControlsTimerPending()) loop.quit();
    });
    // The panel is asked every 10 ms, so even one with nothing pending costs a single interval
    // before this returns.
    poll.start(10);
    loop.exec();
}

QWidget* presenterWindow(QWidget& keeper, bool paused)
{
    auto* presenter = new PresenterViewController(&keeper);
    QWidget* view = presenter->view();
    view->resize(640, 382);
    if (paused) {
        // The size passed to setWidth is that of the pushed frame; the two numbers have to be
        // changed together.
        presenter->contentView()->surface()->pushFrame(testPicture(1280, 720));
        presenter->setWidth(1280, 720);
        presenter->setCaption(QStringLiteral("Anna Berg (%1)").arg(localized("PRESENTERWINDOW_TITLESTATE")));
        presenter->contentTextField()->setText(localized("PRESENTERWINDOW_PRESENTATIONPAUSED"));
    } else {
        presenter->setCaption(QStringLiteral("Anna Berg"));
        // No frame is pushed in this state, so the content is hidden and the waiting indicator
        // takes its place.
        presenter->setContentHidden(true);
        presenter->startWaitingIndicator();
    }
    return view;
}

// Lets queued interface work run for a moment.
void pumpEvents(int ms)
{
    // Always runs for the full time given, whereas settle stops as soon as its condition holds.
    // Use it where there is no state to ask for.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The settings window on one of its tabs, over a preferences store of its own (a room joined
// with a code, multicam offered, two screens), as it shows in its window.
QWidget* settingsWindow(QWidget& keeper, int tab, bool cameraDenied = false)
{
    // The folder and the store are still needed after this function returns, because the
    // controller works on the store through a plain pointer. Both are therefore freed from the
    // keeper's destroyed signal instead of at the end of the scope, and QTemporaryDir then removes
    // the folder from disk.
    auto* folder = new QTemporaryDir();
    QObject::connect(&keeper, &QObject::destroyed, [folder] { delete folder; });
    auto* store = new Defaults(folder->filePath(QStringLiteral("preferences.json")).toStdString());
    QObject::connect(&keeper, &QObject::destroyed, [store] { delete store; });
    store->setString(prefs::DisplayName, "Anna's laptop");
    for (const char* key : {prefs::LaunchOnStartupKey, prefs::DisablePowerSavingKey, prefs::DisableNotificationsKey,
                            prefs::PresenterInfo, prefs::ShowPointer, prefs::CloseMenuOnClick, prefs::LaunchMaximizedKey})
        store->setInteger(key, 1);
    store->setInteger(prefs::PointerType, 1);
    const std::pair<const char*, int> keys[] = {{shortcuts::SetMeAsPresenter, 35}, {shortcuts::SetMeAsPresenterOnExtended, 14},
                                                {shortcuts::Pause, 49}, {shortcuts::SetMeAsActiveSpeaker, 3},
                                                {shortcuts::OpenCloseToolbar, 31}};
    // Each shortcut is stored as a JSON object, for example code 35 with ctrl 1 and shift 1 for
    // SetMeAsPresenter.
    for (const auto& [key, code] : keys) store->setObject(key, nlohmann::json{{"code", code}, {"ctrl", 1}, {"shift", 1}});
    auto hub = std::make_shared<DiscoveredHub>();
    hub->setRoom("Board room");
    hub->setName("TESSURA-4F2A");
    hub->setIp("192.168.1.20");
    store->setData(prefs::TmpHub, DiscoveredHub::archive(hub));
    store->setInteger(prefs::TmpHubUsers, 3);
    store->setInteger(prefs::TmpMulticamEnabled, 1);
    store->setString(prefs::VideoTxCameraUuid, "desk");

    // These callbacks stand in for the live session, the screens and the camera permission, so the
    // picture is the same on each machine. cameraDenied is captured by value because the callback
    // can be called after this function has returned.
    SettingsViewEnvironment env;
    env.defaults = store;
    env.sessionCode = [] { return 42; };
    env.screenCount = [] { return 2; };
    env.cameraAuthorizationStatus = [cameraDenied] {
        return cameraDenied ? CameraAuthorization::Denied : CameraAuthorization::Authorized;
    };
    auto* controller = new SettingsViewController(env, &keeper);
    MenuRows rows;
    const char* titles[] = {"SETTINGS_TAB_ROOMINFO", "SETTINGS_TAB_GENERAL", "SETTINGS_TAB_PRESENTATION",
                            "SETTINGS_TAB_MULTICAM", "SETTINGS_TAB_PLUGINS", "SETTINGS_TAB_ACCESSIBILITY",
                            "SETTINGS_TAB_SUPPORT", "SETTINGS_TAB_LOGS"};
    // One row per title, placed by index; the count of 8 has to follow the array above.
    for (int i = 0; i < 8; ++i) {
        auto row = std::make_shared<MenuItemProperty>();
        row->title = localized(titles[i]);
        row->backgroundColor = grey255(229);
        row->highlightBackgroundColor = grey255(204);
        row->underlineOnHover = true;
        rows[i] = row;
    }
    controller->setMenuItems(rows);
    // The camera list comes from the synthetic cameras, not from this machine's (for this scene only).
    const QByteArray savedCapture = qgetenv("TESSURA_CAPTURE");
    const QByteArray savedCameras = qgetenv("TESSURA_SYNTHETIC_CAMERAS");
    // qgetenv returns an empty array both for an unset variable and for an empty one. The flags
    // keep the two apart, so that the end of the function can unset what was not set before
    // instead of leaving an empty value behind.
    const bool hadCapture = qEnvironmentVariableIsSet("TESSURA_CAPTURE");
    const bool hadCameras = qEnvironmentVariableIsSet("TESSURA_SYNTHETIC_CAMERAS");
    // Both variables must be in place before the window comes up and must stay until the last
    // pumpEvents below, since work queued by the window or by the tab may read them during that
    // time.
    qputenv("TESSURA_CAPTURE", "synthetic");
    qputenv("TESSURA_SYNTHETIC_CAMERAS", "desk|Desk Camera|2vuy:1280x720@30;usb|USB Camera|yuvs:640x480@25");
    auto* window = new Window(controller, &keeper);
    setWindowStyle(*window);
    window->makeKeyAndOrderFront();
    // Lets the window finish coming up before a tab is chosen; the longer wait after the switch
    // gives the chosen tab time to fill.
    pumpEvents(50);
    switch (tab) {
    case SettingsViewController::RoomInfoTab: controller->roomInfoAction(); break;
    case SettingsViewController::PresentationTab: controller->presentationAction(); break;
    case SettingsViewController::MulticamTab: controller->multicamAction(); break;
    case SettingsViewController::PluginsTab: controller->pluginsAction(); break;
    case SettingsViewController::AccessibilityTab: controller->accessibilityAction(); break;
    // GeneralTab comes here, and so does any tab number without a case of its own.
    default: controller->generalAction(); break;
    }
    pumpEvents(400);
    if (hadCapture) qputenv("TESSURA_CAPTURE", savedCapture);
    else qunsetenv("TESSURA_CAPTURE");
    if (hadCameras) qputenv("TESSURA_SYNTHETIC_CAMERAS", savedCameras);
    else qunsetenv("TESSURA_SYNTHETIC_CAMERAS");
    // Done after the last pumpEvents, so that queued updates cannot replace the text and the
    // picture does not depend on which plugins this machine has.
    if (tab == SettingsViewController::PluginsTab) controller->infoLabel()->setText(localized("SETTINGS_PLUGIN_NOTINSTALLED"));
    // Returns the view and not the window around it, so the picture holds the content without a
    // title bar.
    return controller->view();
}

}  // namespace

// Building the list creates no widgets; a scene is made only when its function is called. The name
// serves as the filter's target and as the file name, so two scenes sharing one would write to the
// same file.
std::vector<ScreenshotScene> screenshotGallery()
{
    return {
        {"main-menu-hubs", [](QWidget& keeper) { return mainMenu(keeper, MainMenuScene{}); }},
        {"main-menu-many-hubs", [](QWidget& keeper) {
             MainMenuScene scene;
             scene.hubs = 10;
             scene.appBanner = true;
             return mainMenu(keeper, scene);
         }},
        {"main-menu-no-hubs", [](QWidget& keeper) {
             MainMenuScene scene;
             scene.hubs = 0;
             scene.message = localized("MAINMENU_DISCOVERY_NOROOMS");
             return mainMenu(keeper, scene);
         }},
        {"main-menu-ask-code", [](QWidget& keeper) {
             MainMenuScene scene;
             scene.askCode = true;
             return mainMenu(keeper, scene);
         }},
        {"main-menu-presenting", [](QWidget& keeper) {
             MainMenuScene scene;
             scene.hubs = 0;
             scene.title = QStringLiteral("Board room");
             scene.code = 42;
             scene.playStatus = 1;
             scene.lockStatus = 1;
             scene.cameraStatus = 1;
             scene.openPresentationHidden = false;
             scene.setMeAsSpeakerHidden = false;
             return mainMenu(keeper, scene);
         }},
        {"main-menu-paused-multi", [](QWidget& keeper) {
             MainMenuScene scene;
             scene.hubs = 0;
             scene.title = QStringLiteral("Board room");
             scene.playStatus = 3;
             scene.multipresentation = true;
             scene.lockStatus = 2;
             scene.cameraStatus = 2;
             scene.addPresentationHidden = false;
             return mainMenu(keeper, scene);
         }},
        {"main-menu-viewer", [](QWidget& keeper) {
             MainMenuScene scene;
             scene.hubs = 0;
             scene.title = QStringLiteral("Board room");
             scene.code = 7;
             scene.playStatus = 0;
             scene.openPresentationHidden = false;
             return mainMenu(keeper, scene);
         }},
        {"three-dots-submenu", [](QWidget& keeper) { return threeDotsSubmenu(keeper); }},
        {"presenter-chooser", [](QWidget& keeper) { return presenterChooser(keeper); }},
        {"custom-view", [](QWidget&) {
             // Made without a parent and without using the keeper, so writeScreenshots takes
             // ownership and deletes it after the grab.
             auto* view = new CustomView();
             view->setFixedSize(207, 30);
             return view;
         }},
        {"custom-view-hover", [](QWidget&) {
             auto* view = new CustomView();
             view->setFixedSize(207, 30);
             // Comes after setFixedSize, as hover works out its centre from the current size, here
             // (103.5, 15).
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
                 // The same greys, 229 and 204, that settingsWindow gives its tab rows; change
                 // them in both places to keep the pictures alike.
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
             // palette() gives a copy, so the changed colour takes effect only once it is set back
             // on the field. The 0.808 is about 206 in 255ths.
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
             // The popover was created around a view that was still empty, so it can be fitted
             // only now that the column is in the layout.
             popover->fitToContent();
             return popover;
         }},
        {"presenter-window-paused", [](QWidget& keeper) { return presenterWindow(keeper, true); }},
        {"presenter-window-starting", [](QWidget& keeper) { return presenterWindow(keeper, false); }},
        {"multicam-panel", [](QWidget& keeper) {
             auto* panel = new MulticamViewController(&keeper);
             panel->previewWidget()->surface()->pushFrame(testPicture(1920, 1080));
             QWidget* view = panel->view();
             view->resize(view->sizeHint());
             panel->setWidth(1920, 1080);
             panel->updateControls({{"layoutMode", "ACTIVESPEAKER"}, {"thumbnailsVisible", true},
                                    {"thumbnailsPosition", "RIGHT"}, {"fillVideo", true}, {"webcamIncluded", true}});
             // updateControls leaves the new status pending on a timer. Without this wait the grab
             // could show the controls as they were before it.
             settle(*panel);
             return view;
         }},
        {"multicam-undocked", [](QWidget& keeper) {
             auto* undocked = new UndockedMulticamViewController(&keeper);
             undocked->previewWidget()->surface()->pushFrame(testPicture(1280, 720));
             QWidget* view = undocked->view();
             view->resize(480, 300 + 22);
             undocked->setWidth(1280, 720);
             return view;
         }},
        {"settings-room", [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::RoomInfoTab); }},
        {"settings-general", [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::GeneralTab); }},
        {"settings-presentation",
         [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::PresentationTab); }},
        {"settings-camera", [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::MulticamTab); }},
        {"settings-camera-denied",
         [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::MulticamTab, true); }},
        {"settings-plugins", [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::PluginsTab); }},
        {"settings-accessibility",
         [](QWidget& keeper) { return settingsWindow(keeper, SettingsViewController::AccessibilityTab); }},
    };
}

// Returns the paths of the files that were saved; a scene that could not be saved is left out of
// the list and the run goes on. An empty filter takes every scene, otherwise the name must contain
// the filter, case included: "dialog" picks dialog-two-buttons and dialog-one-button.
std::vector<QString> writeScreenshots(const QString& folder, const QString& filter)
{
    QDir().mkpath(folder);
    std::vector<QString> written;
    for (const ScreenshotScene& scene : screenshotGallery()) {
        if (!filter.isEmpty() && !scene.name.contains(filter)) continue;
        // A new keeper for each scene, so the controllers of one picture are gone before the next
        // is built. It is declared before owned, and so destroyed after it: a widget without a
        // parent goes first, then the controllers behind it.
        QWidget keeper;
        std::unique_ptr<QWidget> owned;
        QWidget* widget = scene.make(keeper);
        // A widget with a parent is left to that parent, since deleting it here too would free it
        // twice. The builder must not return null, as the pointer is used without a check.
        if (!widget->parent()) owned.reset(widget);
        const QString path = QDir(folder).filePath(scene.name + QStringLiteral(".png"));
        if (grabToPng(*widget, path)) written.push_back(path);
    }
    return written;
}

}  // namespace tessura::ui

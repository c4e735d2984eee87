// The settings window offscreen: preferences loaded when it appears and stored, on the file, before
// the application's re-read when it closes; the shortcut fields; the room information and the
// hub's address link; the camera tab with the synthetic cameras.
#include "common/DiscoveredHub.h"
#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/capture/CameraCapture.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/surface/VideoSurface.h"
#include "tests/support/RecordingWorkspace.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/CustomButton.h"
#include "ui/controls/TextFields.h"
#include "ui/dialogs/DialogViewController.h"
#include "ui/menus/RowListView.h"
#include "ui/settings/CameraPreview.h"
#include "ui/settings/HubAddressLink.h"
#include "ui/settings/SettingsViewController.h"
#include "ui/style/Appearance.h"
#include "ui/views/DefaultMenuItemViewItem.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowDelegate.h"
#include "ui/windows/WindowStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <future>

using namespace tessura;
using namespace tessura::ui;
using nlohmann::json;

namespace {

// What the application does when the settings window closes: the re-read waits for the main
// queue, and here it reads the file through a second store, as another process would.
struct ReReadingDelegate : WindowDelegate {
    std::string path;
    std::optional<json> reRead;
    bool windowShouldClose(Window*) override
    {
        dispatch::mainQueue().async([this] {
            Defaults second(path);
            json all = json::object();
            for (const char* key : {prefs::DisplayName, prefs::DisablePowerSavingKey, prefs::ConnectionBehaviour,
                                    prefs::PointerType, prefs::ZvrExtendedMonitorEnabled, shortcuts::Pause,
                                    shortcuts::SetMeAsActiveSpeaker, shortcuts::SetMeAsPresenterOnExtended,
                                    shortcuts::SetMeAsPresenter, prefs::ReservedRoomCode, prefs::ForceHighFramerate})
                all[key] = second.objectForKey(key);
            reRead = all;
        });
        return true;
    }
};

struct SettingsWindow : ::testing::Test {
    test::TempHome home;
    std::string path = home.configHome() + "/tessura/preferences.json";
    std::unique_ptr<Defaults> store = std::make_unique<Defaults>(path);
    std::shared_ptr<test::RecordingWorkspace> workspace = std::make_shared<test::RecordingWorkspace>();
    std::unique_ptr<SettingsViewController> controller;
    std::unique_ptr<Window> window;
    ReReadingDelegate delegate;
    int screens = 1;
    CameraAuthorization authorization = CameraAuthorization::Authorized;

    void SetUp() override
    {
        Workspace::setShared(workspace);
        delegate.path = path;
        SettingsViewEnvironment env;
        env.defaults = store.get();
        env.screenCount = [this] { return screens; };
        env.sessionCode = [] { return 7; };
        env.cameraAuthorizationStatus = [this] { return authorization; };
        controller = std::make_unique<SettingsViewController>(env);
    }
    void TearDown() override
    {
        window.reset();
        controller.reset();
        Workspace::setShared(nullptr);
    }

    // Opens the window as the application does.
    void open()
    {
        window = std::make_unique<Window>(controller.get());
        setWindowStyle(*window);
        window->setDelegate(&delegate);
        window->makeKeyAndOrderFront();
        controller->makeFirstResponder();
        // What showing it queued (its layout, the focus) has been handled.
        ASSERT_TRUE(test::drainEventLoop());
    }
    void close()
    {
        window->performClose();
        ASSERT_TRUE(test::waitUntil([this] { return delegate.reRead.has_value(); }, 3000));
        window.reset();
    }

    void setHub(const std::string& ip)
    {
        auto hub = std::make_shared<DiscoveredHub>();
        hub->setRoom("Aula");
        hub->setName("hub-7");
        hub->setIp(ip);
        hub->setRealm("ZVR");
        store->setData(prefs::TmpHub, DiscoveredHub::archive(hub));
    }

    // A key released with the pointer over a place of the controller's view.
    void releaseKeyOver(QWidget* field, int key, Qt::KeyboardModifiers modifiers, const QString& text,
                        bool autoRepeat = false)
    {
        QCursor::setPos(field->mapToGlobal(field->rect().center()));
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
        QApplication::sendEvent(controller->view(), &release);
    }
};

}  // namespace

// The window stores what the user changed before the application's queued re-read runs, and the
// file a second reader sees holds the controls' values with their types; values the controls
// cannot show come back in the form the controls give them.
TEST_F(SettingsWindow, ClosingStoresEveryPreferenceBeforeTheReRead)
{
    store->setString(prefs::DisplayName, "Anna");
    store->setInteger(prefs::DisablePowerSavingKey, 1);
    store->setInteger(prefs::ConnectionBehaviour, 2);  // shown off, stored 0
    store->setInteger(prefs::PointerType, 2);          // neither radio on, stored 0
    store->setInteger(prefs::ZvrExtendedMonitorEnabled, 1);  // one screen: disabled and off
    store->setObject(shortcuts::Pause, json{{"code", 35}, {"ctrl", 1}, {"shift", 1}});
    store->setObject(shortcuts::SetMeAsActiveSpeaker, json{{"code", 3}, {"ctrl", 1}, {"shift", 0}});
    // A record without a key: shown empty and left alone (stored back, it would become the A key).
    store->setObject(shortcuts::SetMeAsPresenterOnExtended, json{{"ctrl", 1}});
    store->setInteger(prefs::TmpMulticamEnabled, 0);
    store->synchronize();

    open();
    EXPECT_EQ(controller->myNameTextField()->text(), "Anna");
    EXPECT_TRUE(controller->disablePowerSavingsButton()->isChecked());
    EXPECT_FALSE(controller->presentAtConnectionButton()->isChecked());
    EXPECT_FALSE(controller->arrowButton()->isChecked());
    EXPECT_FALSE(controller->smallArrowButton()->isChecked());
    EXPECT_FALSE(controller->extendedDesktopButton()->isEnabled());
    EXPECT_FALSE(controller->extendedDesktopButton()->isChecked());
    const auto* pause = controller->shortcutGroup(shortcuts::Pause);
    EXPECT_EQ(pause->key->text(), "P");
    EXPECT_TRUE(pause->mod1->isChecked());
    EXPECT_TRUE(controller->shortcutGroup(shortcuts::SetMeAsActiveSpeaker)->key->isHidden());
    EXPECT_EQ(controller->shortcutGroup(shortcuts::SetMeAsPresenterOnExtended)->key->text(), "");

    controller->myNameTextField()->setText("Bruno");
    controller->reservedRoomTextField()->setText("12345678");
    controller->forceHighFrameRateButton()->setChecked(true);
    pause->mod1->setChecked(false);
    // Nothing reaches the store while the window is open.
    EXPECT_EQ(Defaults(path).stringForKey(prefs::DisplayName), "Anna");

    close();
    const json& r = *delegate.reRead;
    EXPECT_EQ(r[prefs::DisplayName], "Bruno");
    EXPECT_EQ(r[prefs::ReservedRoomCode], "12345678");
    EXPECT_EQ(r[prefs::ForceHighFramerate], true);
    EXPECT_EQ(r[prefs::DisablePowerSavingKey], true);
    EXPECT_EQ(r[prefs::ConnectionBehaviour], 0);
    EXPECT_EQ(r[prefs::PointerType], 0);
    EXPECT_EQ(r[prefs::ZvrExtendedMonitorEnabled], false);
    EXPECT_EQ(r[shortcuts::Pause], (json{{"code", 35}, {"ctrl", 0}, {"shift", 1}}));
    EXPECT_EQ(r[shortcuts::SetMeAsActiveSpeaker], (json{{"code", 3}, {"ctrl", 1}, {"shift", 0}}));
    EXPECT_EQ(r[shortcuts::SetMeAsPresenterOnExtended], (json{{"ctrl", 1}}));

    // The next opening shows what was stored.
    open();
    EXPECT_EQ(controller->myNameTextField()->text(), "Bruno");
    EXPECT_FALSE(controller->shortcutGroup(shortcuts::Pause)->mod1->isChecked());
}

TEST_F(SettingsWindow, TheReservedRoomCodeTakesEightDigitsAtMost)
{
    open();
    QLineEdit* field = controller->reservedRoomTextField();
    field->setFocus();
    field->clear();
    for (QChar digit : QStringLiteral("1234567890")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.digitValue(), Qt::NoModifier, QString(digit));
        QApplication::sendEvent(field, &press);
    }
    EXPECT_EQ(field->text(), "12345678");
}

// Space becomes the pause key; a held key's repeated releases and the modifiers let go after the
// key change nothing; a key released away from every field is nobody's.
TEST_F(SettingsWindow, ShortcutFieldsTakeTheKeyReleasedOverThem)
{
    store->setObject(shortcuts::Pause, json{{"code", 35}, {"ctrl", 1}, {"shift", 1}});
    open();
    controller->presentationAction();
    const auto* pause = controller->shortcutGroup(shortcuts::Pause);
    const auto* presenter = controller->shortcutGroup(shortcuts::SetMeAsPresenter);

    releaseKeyOver(pause->key, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(pause->key->text(), "SPACE");
    EXPECT_EQ(SettingsViewController::keyTag(pause->key), 49);

    // Control+O on the presenter field: O is let go first, then Control, which is no key.
    releaseKeyOver(presenter->key, Qt::Key_O, Qt::ControlModifier, "\x0f");
    releaseKeyOver(presenter->key, Qt::Key_Control, Qt::NoModifier, QString());
    EXPECT_EQ(presenter->key->text(), "O");
    // Control let go first: the key's release comes without modifiers, Control's is skipped.
    releaseKeyOver(presenter->key, Qt::Key_Control, Qt::ControlModifier, QString());
    EXPECT_EQ(presenter->key->text(), "O");
    // A held key repeats its release: those are not taken.
    releaseKeyOver(presenter->key, Qt::Key_K, Qt::NoModifier, "k", /*autoRepeat=*/true);
    EXPECT_EQ(presenter->key->text(), "O");
    EXPECT_EQ(SettingsViewController::keyTag(presenter->key), 31);
    // Away from every field nothing changes.
    releaseKeyOver(controller->showMyNameButton(), Qt::Key_W, Qt::NoModifier, "w");
    EXPECT_EQ(pause->key->text(), "SPACE");
    EXPECT_EQ(presenter->key->text(), "O");
    // A field of another tab does not take keys while its tab is hidden.
    const auto* toolbar = controller->shortcutGroup(shortcuts::OpenCloseToolbar);
    const int toolbarTag = SettingsViewController::keyTag(toolbar->key);
    releaseKeyOver(pause->key, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(SettingsViewController::keyTag(toolbar->key), toolbarTag);

    // On a German layout Shift and the 7 key type "/": the field takes the 7 key, by its place.
    QCursor::setPos(presenter->key->mapToGlobal(presenter->key->rect().center()));
    QKeyEvent slash(QEvent::KeyRelease, Qt::Key_Slash, Qt::ShiftModifier, 16, 0x2f, 0x1, "/");
    QApplication::sendEvent(controller->view(), &slash);
    EXPECT_EQ(presenter->key->text(), "7");
    EXPECT_EQ(SettingsViewController::keyTag(presenter->key), 26);
    // AltGr, a modifier of that layout, is no key of its own.
    QKeyEvent altGr(QEvent::KeyRelease, Qt::Key_AltGr, Qt::NoModifier, 108, 0xfe03, 0x0, QString());
    QApplication::sendEvent(controller->view(), &altGr);
    EXPECT_EQ(SettingsViewController::keyTag(presenter->key), 26);

    pause->mod1->setChecked(false);
    pause->mod2->setChecked(true);
    close();
    EXPECT_EQ((*delegate.reRead)[shortcuts::Pause], (json{{"code", 49}, {"ctrl", 0}, {"shift", 1}}));
    EXPECT_EQ((*delegate.reRead)[shortcuts::SetMeAsPresenter]["code"], 26);
}

TEST_F(SettingsWindow, SwitchingAProtectionOffAsksFirst)
{
    store->setInteger(prefs::DisablePowerSavingKey, 1);
    open();
    QCheckBox* power = controller->disablePowerSavingsButton();
    power->click();  // off
    ASSERT_NE(controller->dialogWindow(), nullptr);
    // A second click while the dialog is open opens no other one.
    Window* first = controller->dialogWindow();
    power->setChecked(true);
    power->click();
    EXPECT_EQ(controller->dialogWindow(), first);
    auto* dialog = static_cast<DialogViewController*>(first->contentViewController());
    dialog->secondButton()->click();  // re-enable
    EXPECT_TRUE(power->isChecked());
    ASSERT_TRUE(test::waitUntil([this] { return controller->dialogWindow() == nullptr; }, 3000));

    power->click();  // off again
    ASSERT_NE(controller->dialogWindow(), nullptr);
    static_cast<DialogViewController*>(controller->dialogWindow()->contentViewController())->firstButton()->click();
    EXPECT_FALSE(power->isChecked());
    ASSERT_TRUE(test::waitUntil([this] { return controller->dialogWindow() == nullptr; }, 3000));
    power->click();  // on: no question
    EXPECT_EQ(controller->dialogWindow(), nullptr);
}

TEST_F(SettingsWindow, RoomInformationAndTheTabsOffered)
{
    // No hub, no multicam: rows 0 and 3 take no room and a remembered tab 0 or 3 gives way to 1.
    store->removeObject(prefs::TmpHub);
    controller->view();
    controller->roomInfoAction();
    open();
    EXPECT_EQ(controller->selectedTab(), SettingsViewController::GeneralTab);
    EXPECT_TRUE(controller->menuItems().at(0)->hidden);
    EXPECT_TRUE(controller->menuItems().at(3)->hidden);
    EXPECT_EQ(controller->roomName()->text(), "");
    EXPECT_EQ(controller->collectionView()->itemAt(0)->view()->height(), 0);
    close();

    setHub("10.0.0.5");
    store->setInteger(prefs::TmpHubUsers, 3);
    store->setInteger(prefs::TmpMulticamEnabled, 1);
    open();
    EXPECT_FALSE(controller->menuItems().at(0)->hidden);
    EXPECT_FALSE(controller->menuItems().at(3)->hidden);
    EXPECT_EQ(controller->roomName()->text(), "Aula");
    EXPECT_EQ(controller->passcode()->text(), "0007");
    EXPECT_EQ(controller->connectedParticipants()->text(), "3");
    EXPECT_EQ(controller->hubName()->text(), "hub-7");

    // showTab: 4 and 1 select their tabs, anything else is ignored.
    controller->showTab(4);
    EXPECT_EQ(controller->tabView()->currentIndex(), SettingsViewController::PluginsTab);
    controller->showTab(2);
    EXPECT_EQ(controller->tabView()->currentIndex(), SettingsViewController::PluginsTab);
    // Help and logs leave the tab where it is.
    int logs = 0;
    controller->hooks().logsAction = [&](SettingsViewController&) { ++logs; };
    controller->supportAction();
    controller->logsAction();
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(controller->selectedTab(), SettingsViewController::PluginsTab);
    ASSERT_EQ(workspace->urls().size(), 1u);
    EXPECT_EQ(workspace->urls()[0].rfind("https://", 0), 0u);

    // The hub's address opens its web page.
    test::sendMouse(controller->hubIp(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(controller->hubIp(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(workspace->urls().size(), 2u);
    EXPECT_EQ(workspace->urls()[1], "http://10.0.0.5");
}

// The tabs keep one rhythm: check boxes one line high and the same space apart in every tab, each
// group of shortcut rows under its heading. The sidebar's titles are a size above the system's,
// and the update button, offering a version on its own, is as wide as its title.
TEST_F(SettingsWindow, TheTabsKeepOneRhythm)
{
    store->setInteger(prefs::TmpMulticamEnabled, 1);
    open();
    QStackedWidget* tabs = controller->tabView();
    const auto show = [&](int tab) {
        tabs->setCurrentIndex(tab);
        tabs->currentWidget()->layout()->activate();
    };
    struct Case {
        const char* name;
        SettingsViewController::Tab tab;
        std::vector<QWidget*> rows;
    };
    const Case cases[] = {
        {"general", SettingsViewController::GeneralTab,
         {controller->launchAtStartupButton(), controller->disablePowerSavingsButton(),
          controller->disableSystemNotificationsButton()}},
        {"presentation", SettingsViewController::PresentationTab,
         {controller->extendedDesktopButton(), controller->presentAtConnectionButton()}},
        {"accessibility", SettingsViewController::AccessibilityTab,
         {controller->closeMenuOnClick(), controller->highlightToolbarButton(), controller->maximizePresenterButton()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.tab);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(c.rows[i]->height(), 22) << i;
            if (i > 0) {
                EXPECT_EQ(c.rows[i]->y() - c.rows[i - 1]->y(), 22 + 6) << i;
            }
        }
    }

    const QString heading = localized("SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_TITLE");
    ASSERT_EQ(controller->shortcutGroups().size(), 5u);
    for (const auto& group : controller->shortcutGroups()) {
        SCOPED_TRACE(group.preferenceKey);
        show(group.tab);
        EXPECT_EQ(group.mod1->height(), 22);
        bool headed = false;
        for (const QLabel* label : tabs->currentWidget()->findChildren<QLabel*>())
            headed |= label->text() == heading && label->font().bold() && label->isVisible() && label->y() < group.label->y();
        EXPECT_TRUE(headed) << "no heading above the shortcut row";
    }

    auto* sidebarRow = dynamic_cast<DefaultMenuItemViewItem*>(controller->collectionView()->itemAt(1));
    ASSERT_NE(sidebarRow, nullptr);
    EXPECT_EQ(sidebarRow->titleFont().pixelSize(), 14);

    show(SettingsViewController::GeneralTab);
    controller->updatesLabel()->setVisible(false);
    controller->updateAppButton()->setTitle(QStringLiteral("Update to version 2.5.1"));
    controller->updateAppButton()->setVisible(true);
    tabs->currentWidget()->layout()->activate();
    EXPECT_EQ(controller->updateAppButton()->width(), controller->updateAppButton()->sizeHint().width());
    EXPECT_EQ(controller->updateAppButton()->x(), controller->launchAtStartupButton()->x());
}

// How many rows of the picture hold ink: the height of the text drawn in it.
static int inkHeight(const QImage& picture)
{
    int first = -1, last = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// What the window says of itself: the copyright once, and the version as tall as the interface's
// small text (it was drawn 7 pixels high, its digits about 6). Help, when no program opens the
// help site, says in the window where the help is.
TEST_F(SettingsWindow, TheCopyrightOnceAReadableVersionAndWhereTheHelpIs)
{
    controller->environment().helpUrl = "https://help.example/tessura/";
    open();
    const QString copyright = localized("SETTINGS_COPYRIGHT");
    int copyrights = 0;
    for (const QLabel* label : controller->view()->findChildren<QLabel*>())
        copyrights += label->isVisibleTo(controller->view()) && label->text().contains(copyright);
    EXPECT_EQ(copyrights, 1);

    QLabel* version = controller->versionLabel();
    ASSERT_FALSE(version->text().isEmpty());
    QImage small(200, 40, QImage::Format_RGB32);
    small.fill(Qt::white);
    {
        QPainter painter(&small);
        painter.setFont(font("Roboto-Regular", kSmallSystemFontSize));
        painter.setPen(Qt::black);
        painter.drawText(small.rect(), Qt::AlignLeft | Qt::AlignVCenter, version->text());
    }
    QImage drawn(version->size(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    version->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_GE(inkHeight(drawn), inkHeight(small)) << "the version is drawn smaller than small text";

    // A program took the link: nothing more to say.
    QLabel* help = controller->helpAddressLabel();
    workspace->answer = true;
    controller->supportAction();
    // The answer comes on the main queue, ahead of what is queued after it.
    bool answered = false;
    dispatch::mainQueue().async([&] { answered = true; });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_FALSE(help->isVisible());
    // None did: the address shows, where it can be copied from.
    workspace->answer = false;
    controller->supportAction();
    ASSERT_TRUE(test::waitUntil([&] { return help->isVisible(); })) << "Help said nothing";
    EXPECT_TRUE(help->text().contains("https://help.example/tessura/")) << help->text().toStdString();
    EXPECT_TRUE(help->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(workspace->urls(), (std::vector<std::string>(2, "https://help.example/tessura/")));
}

// The address comes from a discovery reply, which anyone may send: only an address is a link.
TEST(HubAddressLink, OnlyAnAddressBecomesTheHubsWebPage)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"10.0.0.5", "http://10.0.0.5"},
        {"(10.0.0.5)", "http://10.0.0.5"},
        {"192.168.1.20", "http://192.168.1.20"},
        {"fe80::1", "http://[fe80::1]"},
        {"", std::nullopt},
        {"hub.example.com", std::nullopt},
        {"evil.example/10.0.0.5", std::nullopt},
        {"10.0.0.5@evil.example", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"http://10.0.0.5", std::nullopt},
        {"10.0.0.5:8080", std::nullopt},
        {"10.0.0.5/admin", std::nullopt},
        {" 10.0.0.5", std::nullopt},
        {"10.0.0.5 ", std::nullopt},
        {"10.0.0 .5", std::nullopt},
        {"10.0.0.256", std::nullopt},
        {"010.0.0.5", std::nullopt},
        {"10.0.0.5\n", std::nullopt},
    };
    for (const auto& [text, url] : cases) EXPECT_EQ(hubWebPageUrl(text), url) << "'" << text << "'";
}

// ---- camera tab ------------------------------------------------------------------------------

namespace {

struct SettingsCamera : SettingsWindow {
    std::unique_ptr<test::ScopedEnv> capture;
    std::unique_ptr<test::ScopedEnv> cameras;

    void setCameras(const char* list)
    {
        // The old value goes back first, so that the new one is not undone when the old goes.
        cameras.reset();
        cameras = std::make_unique<test::ScopedEnv>("TESSURA_SYNTHETIC_CAMERAS", list);
    }

    void SetUp() override
    {
        capture = std::make_unique<test::ScopedEnv>("TESSURA_CAPTURE", "synthetic");
        setCameras("own|Tessura Camera|2vuy:1280x720@30;desk|Desk Camera|2vuy:1280x720@30;usb|USB Camera|yuvs:640x480@25");
        SettingsWindow::SetUp();
        store->setInteger(prefs::TmpMulticamEnabled, 1);
    }

    surface::VideoSurface& surface()
    {
        return *static_cast<surface::VideoSurfaceWidget*>(controller->previewView())->surface();
    }
    // Everything the controller queued so far has run.
    static void settle() { ASSERT_TRUE(test::drainEventLoop()); }
};

}  // namespace

TEST_F(SettingsCamera, TheChosenCamerasFramesReachThePreview)
{
    open();
    controller->multicamAction();
    settle();
    EXPECT_EQ(controller->selectedTab(), SettingsViewController::MulticamTab);
    // Our own camera is never offered; with nothing stored the first camera is chosen at once.
    ASSERT_EQ(controller->cameras().size(), 2u);
    EXPECT_EQ(controller->cameras()[0].first, "desk");
    EXPECT_EQ(controller->cameraIndexes().at("usb"), 2);
    EXPECT_EQ(Defaults(path).stringForKey(prefs::VideoTxCameraUuid), "desk");
    EXPECT_TRUE(controller->cameraPrivacySettingsLabel()->isHidden());

    ASSERT_TRUE(test::waitUntil([&] { return surface().frameCount() >= 3; }, 5000));
    // The pop-up is on while the preview runs.
    EXPECT_TRUE(test::waitUntil([&] { return controller->cameraPopUpButton()->isEnabled(); }, 5000));
    EXPECT_EQ(surface().currentFrame().size(), QSize(640, 360));
    ASSERT_NE(controller->cameraPipeline(), nullptr);
    EXPECT_EQ(controller->cameraPipeline()->format().format.width, 1280);
    EXPECT_EQ(controller->cameraPipeline()->scaledHeight(), 360);

    // Another camera: stored at once, the pop-up back on once its preview runs.
    controller->cameraPopUpButton()->setCurrentIndex(1);
    controller->cameraPopupAction();
    EXPECT_FALSE(controller->cameraPopUpButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return controller->cameraPopUpButton()->isEnabled(); }, 3000));
    EXPECT_EQ(Defaults(path).stringForKey(prefs::VideoTxCameraUuid), "usb");
    ASSERT_NE(controller->cameraPipeline(), nullptr);
    EXPECT_EQ(controller->cameraPipeline()->device().uniqueID, "usb");
    EXPECT_EQ(controller->cameraPipeline()->scaledHeight(), 480);
    const std::uint64_t before = surface().frameCount();
    ASSERT_TRUE(test::waitUntil([&] { return surface().frameCount() >= before + 3; }, 5000));

    // Closing the window stops the preview after the close.
    close();
    ASSERT_TRUE(test::waitUntil([&] { return controller->cameraPipeline() == nullptr; }, 3000));
}

// A camera streams to one user at a time. Camera out, which sends it to the room, comes first: it
// takes the camera from a running preview, and while it has the camera no preview is made.
TEST_F(SettingsCamera, CameraOutTakesTheCameraFromThePreview)
{
    open();
    controller->multicamAction();
    ASSERT_TRUE(test::waitUntil([&] { return surface().frameCount() >= 3; }, 5000)) << "the preview never ran";
    const capture::CameraDeviceInfo desk = controller->cameraPipeline()->device();
    const capture::CameraFormat format = capture::cameraFormats(desk).at(0);

    // Camera out starts as it does in the engine, on a thread of its own: the lock, then a capture
    // of its own. The preview gives the camera up there, without the main thread's help.
    std::unique_ptr<capture::CameraLock> lock;
    std::shared_ptr<capture::CameraCaptureSession> cameraOut;
    bool streams = false;
    std::async(std::launch::async, [&] {
        lock = capture::CameraLock::lockForConfiguration(desk);
        if (lock) cameraOut = capture::CameraCaptureSession::make(desk, format, 30, 1, [](const auto&) {});
        streams = cameraOut && cameraOut->start();
    }).get();
    ASSERT_TRUE(lock) << "the preview kept the camera's lock";
    ASSERT_TRUE(streams) << "the preview still streams the camera";
    ASSERT_NE(controller->cameraPipeline(), nullptr);
    EXPECT_FALSE(controller->cameraPipeline()->isPlaying());
    EXPECT_TRUE(controller->cameraPipeline()->gaveUpTheCamera());
    EXPECT_TRUE(surface().currentFrame().isNull()) << "a frozen picture is left";

    // While camera out has it, a rebuild makes no preview and takes nothing from it.
    controller->reloadCameras();
    settle();
    EXPECT_EQ(controller->cameraPipeline(), nullptr);

    // Camera out done: the next rebuild previews again.
    cameraOut.reset();
    lock.reset();
    const std::uint64_t before = surface().frameCount();
    controller->reloadCameras();
    ASSERT_TRUE(test::waitUntil([&] { return surface().frameCount() >= before + 3; }, 5000));
}

TEST_F(SettingsCamera, DeniedAccessListsTheCamerasButPreviewsNone)
{
    authorization = CameraAuthorization::Denied;
    store->setString(prefs::VideoTxCameraUuid, "usb");
    open();
    controller->multicamAction();
    settle();
    EXPECT_EQ(controller->cameras().size(), 2u);
    EXPECT_EQ(controller->cameraPopUpButton()->currentIndex(), 1);
    EXPECT_FALSE(controller->cameraPopUpButton()->isEnabled());
    EXPECT_FALSE(controller->cameraPrivacySettingsLabel()->isHidden());
    EXPECT_EQ(controller->cameraPipeline(), nullptr);
    int opened = 0;
    controller->environment().openCameraPrivacySettings = [&] { ++opened; };
    test::sendMouse(controller->cameraPrivacySettingsLabel(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(opened, 1);

    // Granted later in the same run: the next visit collapses the note and starts the preview.
    authorization = CameraAuthorization::Authorized;
    controller->multicamAction();
    settle();
    EXPECT_TRUE(controller->cameraPrivacySettingsLabel()->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return controller->cameraPipeline() != nullptr; }, 5000));
    EXPECT_EQ(controller->cameraPipeline()->device().uniqueID, "usb");
}

// The cameras' positions change as cameras come and go; the preview finds the chosen camera by
// its identifier in the list of the moment, never by a position remembered earlier.
TEST_F(SettingsCamera, AStalePositionIsResolvedByIdentifier)
{
    setCameras("desk|Desk Camera|2vuy:1280x720@30;usb|USB Camera|yuvs:640x480@25");
    open();
    controller->multicamAction();
    settle();
    ASSERT_EQ(controller->cameraIndexes().at("usb"), 1);

    // The desk camera is unplugged and another one comes: position 1 is now someone else.
    setCameras("usb|USB Camera|yuvs:640x480@25;new|New Camera|2vuy:1280x720@30");
    controller->cameraPopUpButton()->setCurrentIndex(1);  // "USB Camera"
    controller->cameraPopupAction();
    ASSERT_TRUE(test::waitUntil([&] { return controller->cameraPopUpButton()->isEnabled(); }, 3000));
    ASSERT_NE(controller->cameraPipeline(), nullptr);
    EXPECT_EQ(controller->cameraPipeline()->device().uniqueID, "usb");

    // The chosen camera gone: no preview, no other camera in its place.
    setCameras("new|New Camera|2vuy:1280x720@30");
    controller->reloadCameras();
    settle();
    EXPECT_EQ(controller->cameraPipeline(), nullptr);
    EXPECT_EQ(Defaults(path).stringForKey(prefs::VideoTxCameraUuid), "usb");
}

TEST(CameraPreviewFormat, TheSmallestStandardSizeAtACommonRate)
{
    using capture::CameraFormat;
    const auto format = [](const char* subtype, int w, int h, double rate) {
        return CameraFormat{subtype, 0, w, h, {{rate, rate}}};
    };
    struct Case {
        const char* name;
        std::vector<CameraFormat> formats;
        std::optional<QSize> size;
        int scaledHeight;
    };
    const std::vector<Case> cases = {
        {"720p only", {format("2vuy", 1280, 720, 30)}, QSize(1280, 720), 360},
        {"VGA: cropped", {format("yuvs", 640, 480, 25)}, QSize(640, 480), 480},
        {"smallest of the chain wins", {format("2vuy", 1920, 1080, 30), format("2vuy", 960, 540, 25)}, QSize(960, 540), 360},
        {"no common rate", {format("2vuy", 1280, 720, 15)}, std::nullopt, 0},
        {"motion JPEG only", {format("dmb1", 1280, 720, 30)}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto chosen = choosePreviewFormat(c.formats);
        ASSERT_EQ(chosen.has_value(), c.size.has_value()) << c.name;
        if (!chosen) continue;
        EXPECT_EQ(QSize(chosen->format.width, chosen->format.height), *c.size) << c.name;
        EXPECT_EQ(previewScaledHeight(chosen->format.width, chosen->format.height), c.scaledHeight) << c.name;
    }
    // Halves go to the even neighbour: 641 x 1 gives 0.998..., 1280 x 721 gives 360.5 -> 360.
    EXPECT_EQ(previewScaledHeight(1280, 721), 360);
    EXPECT_EQ(previewScaledHeight(1280, 723), 362);
}

// A picture taller than 16:9 loses its top and bottom, a lower one gets black bars.
TEST(CameraPreviewFormat, PicturesAreCutOrPaddedAroundTheirMiddle)
{
    const auto uyvy = [](int width, int height, std::uint8_t y) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 2);
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = 128;
            bytes[i + 1] = y;
        }
        return bytes;
    };
    // 640 x 480, white: cut to 360 rows, white everywhere.
    auto tall = uyvy(640, 480, 235);
    capture::CapturedFrame frame{tall.data(), tall.size(), 640, 480, 1280};
    QImage image = previewImage(frame, previewScaledHeight(640, 480));
    ASSERT_EQ(image.size(), QSize(640, 360));
    EXPECT_GT(qGray(image.pixel(320, 0)), 240);
    EXPECT_GT(qGray(image.pixel(320, 359)), 240);
    // 640 x 240 (8:3), white: 240 rows in the middle, 60 black rows above and below.
    auto wide = uyvy(640, 240, 235);
    frame = capture::CapturedFrame{wide.data(), wide.size(), 640, 240, 1280};
    image = previewImage(frame, previewScaledHeight(640, 240));
    EXPECT_LT(qGray(image.pixel(320, 30)), 10);
    EXPECT_GT(qGray(image.pixel(320, 180)), 240);
    EXPECT_LT(qGray(image.pixel(320, 330)), 10);
}

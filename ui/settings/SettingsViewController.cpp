// The settings window's frame: the sidebar and the tabs it selects, the room-information tab, the
// links, the appear and disappear steps, the session observer and the windows the controller
// opens over itself. The preference controls are in SettingsPreferences.cpp, the camera tab in
// SettingsCamera.cpp.
#include "ui/settings/SettingsViewController.h"

#include "common/DiscoveredHub.h"
#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"
#include "platform/workspace/Workspace.h"
#include "ui/controls/CustomButton.h"
#include "ui/controls/TextFields.h"
#include "ui/license/LicenseViewController.h"
#include "ui/menus/RowListView.h"
#include "ui/settings/CameraPreview.h"
#include "ui/settings/HubAddressLink.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/views/DefaultMenuItemViewItem.h"
#include "ui/windows/TitleBar.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowStyle.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tessura::ui {

namespace {

// The sidebar's width before any title widens it, and the tabs' area.
constexpr double kInitialSidebarWidth = 150.0;
// The right column has side margins of 20 on each side, so loadView gives the tab stack 500 - 40 =
// 460. A change to those margins has to be matched by the 40 subtracted there.
constexpr int kTabAreaWidth = 500;
constexpr int kContentHeight = 470;

const QColor kLinkColor = QColor::fromRgbF(17.0 / 255.0, 108.0 / 255.0, 214.0 / 255.0);

// The parent passed in owns the label through Qt's parent-child rule, so callers keep plain
// pointers and delete nothing.
QLabel* label(QWidget* parent, const char* fontName, const QString& text = QString(), double size = kSystemFontSize)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font(fontName, size));
    return l;
}

// Works on a copy of the widget's palette and replaces a single role, so the widget's other
// colours stay as they were. WindowText is the role a QLabel draws its plain text with.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

// The text is escaped before it is wrapped, because the label reads the result as rich text. "A &
// B" becomes "<u>A &amp; B</u>" and shows as written, where an unescaped "<" could swallow part of
// a title.
QString underlined(const QString& text)
{
    return QStringLiteral("<u>%1</u>").arg(text.toHtmlEscaped());
}

}  // namespace

// Gives each of the eight rows a record of its own at once. The sidebar's callbacks and
// viewWillAppear look rows up with at() and dereference the result unchecked, so keys 0 to 7 must
// be present and non-null from here on.
SettingsViewController::SettingsViewController(SettingsViewEnvironment environment, QObject* parent)
    : KeyListenerViewController(parent), _environment(std::move(environment))
{
    for (int i = 0; i < kSidebarRowCount; ++i) _menuItems[i] = std::make_shared<MenuItemProperty>();
    _sidebarWidth = kInitialSidebarWidth;
}

// The observer goes first, because its callback captures this and must not run on a controller
// that is being taken apart. The two windows are held in QPointers, which read null once a window
// has been deleted elsewhere, so none is deleted twice.
SettingsViewController::~SettingsViewController()
{
    _sessionObserver.reset();
    tearDownPreview();
    if (_dialogWindow) delete _dialogWindow.data();
    if (_licenseWindow) delete _licenseWindow.data();
}

// Resolved at each call rather than kept, so a store set through environment() after construction
// is the one used from then on.
Defaults& SettingsViewController::defaults() const
{
    return _environment.defaults ? *_environment.defaults : Defaults::standard();
}

// Takes over the caller's pointers, not copies, so both sides work on the same records. A row that
// is missing or null in the argument keeps the record it has, which preserves the rule that no row
// is null.
void SettingsViewController::setMenuItems(const MenuRows& rows)
{
    // The application fills these records and may change them later; the sidebar shows them as
    // they are at each reload.
    for (int i = 0; i < kSidebarRowCount; ++i) {
        auto it = rows.find(i);
        if (it != rows.end() && it->second) _menuItems[i] = it->second;
    }
    // Before the view is loaded there is no list to reload; the refresh at the end of viewDidLoad
    // then picks the records up.
    if (isViewLoaded()) refresh();
}

// ---- view ----------------------------------------------------------------------------------

QWidget* SettingsViewController::loadView()
{
    // Builds and nests the frame's widgets and leaves the frame's texts, colours and click
    // handling to viewDidLoad. The widgets made here are stored in members as plain pointers; the
    // view's widget tree owns them.
    auto* root = new CustomView();
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* titleBar = new TitleBar(root);
    _titleBar = titleBar;
    _titlebarTextField = titleBar->textField();
    outer->addWidget(titleBar);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    // Sidebar: the rows, then the grey area below them with the copyright and the version.
    auto* sidebar = new QVBoxLayout();
    sidebar->setContentsMargins(0, 0, 0, 0);
    sidebar->setSpacing(0);
    _collectionView = new RowListView(root);
    sidebar->addWidget(_collectionView);
    _collectionBottomView = new CustomView(root);
    auto* bottom = new QVBoxLayout(_collectionBottomView);
    bottom->setContentsMargins(10, 10, 10, 10);
    bottom->addStretch(1);
    _hubLabel = label(_collectionBottomView, "Roboto-Regular", QString(), 9.0);
    _hubLabel->setWordWrap(true);
    bottom->addWidget(_hubLabel);
    _versionLabel = label(_collectionBottomView, "Roboto-Regular", QString(), kSmallSystemFontSize);
    bottom->addWidget(_versionLabel);
    // The stretch factor lets the grey area take whatever height the rows leave free, so it grows
    // when a row is hidden.
    sidebar->addWidget(_collectionBottomView, 1);
    body->addLayout(sidebar);

    _verticalLineView = new QWidget(root);
    _verticalLineView->setFixedWidth(1);
    _verticalLineView->setAutoFillBackground(true);
    body->addWidget(_verticalLineView);

    // Tabs, with the licence link under them (and, when no program opened the help site, where
    // the help is).
    auto* right = new QVBoxLayout();
    right->setContentsMargins(20, 16, 20, 10);
    right->setSpacing(8);
    _tabView = new QStackedWidget(root);
    _tabView->setFixedWidth(kTabAreaWidth - 40);
    // The pages must be added in the order of the Tab enum, because selectTab passes the enum
    // value straight to setCurrentIndex as the page number. A page inserted in the middle would
    // shift the later ones, and sidebar rows would open the wrong tab.
    _tabView->addWidget(makeRoomInfoTab());
    _tabView->addWidget(makeGeneralTab());
    _tabView->addWidget(makePresentationTab());
    _tabView->addWidget(makeMulticamTab());
    _tabView->addWidget(makePluginsTab());
    _tabView->addWidget(makeAccessibilityTab());
    right->addWidget(_tabView, 1);
    auto* footer = new QHBoxLayout();
    _helpAddressLabel = label(root, "Roboto-Light");
    _agreementLinkTextField = new PointerTextField(root);
    footer->addWidget(_helpAddressLabel);
    footer->addStretch(1);
    footer->addWidget(_agreementLinkTextField);
    right->addLayout(footer);
    body->addLayout(right);

    root->setFixedHeight(kContentHeight);
    return root;
}

QWidget* SettingsViewController::makeRoomInfoTab()
{
    _roomInfoTabView = new QWidget();
    auto* grid = new QGridLayout(_roomInfoTabView);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    // The two pointers are taken by reference, so one call creates both labels, stores them in the
    // members named by the caller and places them in columns 0 and 1 of the row.
    auto pair = [&](int row, QLabel*& name, QLabel*& value) {
        name = label(_roomInfoTabView, "Roboto-Light");
        value = label(_roomInfoTabView, "Roboto-Bold");
        grid->addWidget(name, row, 0);
        grid->addWidget(value, row, 1);
    };
    pair(0, _roomNameLabel, _roomName);
    pair(1, _passcodeLabel, _passcode);
    pair(2, _connectedParticipantsLabel, _connectedParticipants);
    pair(3, _hubNameLabel, _hubName);
    _hubIpLabel = label(_roomInfoTabView, "Roboto-Light");
    _hubIp = new PointerTextField(_roomInfoTabView);
    _hubIp->setFont(font("Roboto-Bold"));
    grid->addWidget(_hubIpLabel, 4, 0);
    grid->addWidget(_hubIp, 4, 1);
    // The value column takes the spare width and the empty row 5 takes the spare height, which
    // keeps the five rows packed at the top left.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
    return _roomInfoTabView;
}

// Creates and places the controls without titles or click handlers; setUpPluginControls adds those
// once the tabs have been built.
QWidget* SettingsViewController::makePluginsTab()
{
    _pluginsTabView = new QWidget();
    auto* column = new QVBoxLayout(_pluginsTabView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _pluginTabLabel = label(_pluginsTabView, "Roboto-Light");
    _pluginTabLabel->setWordWrap(true);
    _captionLabel = label(_pluginsTabView, "Roboto-Light");
    _infoLabel = label(_pluginsTabView, "Roboto-Bold");
    _infoLabel->setWordWrap(true);
    column->addWidget(_pluginTabLabel);
    column->addWidget(_captionLabel);
    column->addWidget(_infoLabel);
    auto* buttons = new QHBoxLayout();
    _installButton = new CustomButton(_pluginsTabView);
    _updateDriversButton = new CustomButton(_pluginsTabView);
    buttons->addWidget(_installButton);
    buttons->addWidget(_updateDriversButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return _pluginsTabView;
}

// Also prepares the application update controls, which makePluginsTab does not create. It
// therefore has to run after loadView has built all the tabs, or those pointers would still be
// null.
void SettingsViewController::setUpPluginControls()
{
    _pluginTabLabel->setText(localized("SETTINGS_PLUGIN_DISCLAIMER"));
    _captionLabel->setText(localized("SETTINGS_PLUGIN_CAPTION"));
    _infoLabel->clear();
    _installButton->setFont(font("Roboto-Light"));
    _installButton->setTitle(localized("SETTINGS_PLUGIN_INSTALL"));
    _updateDriversButton->setFont(font("Roboto-Light"));
    _updateDriversButton->setTitle(localized("SETTINGS_PLUGIN_UPDATE"));
    // Starts hidden along with the application update button below. The hooks receive the
    // controller and can show either one through its outlet.
    _updateDriversButton->setVisible(false);
    for (CustomButton* button : {_installButton, _updateDriversButton}) {
        // Until the first refresh tells the install state, a click could only guess what to do.
        button->setEnabled(false);
        button->setFocusPolicy(Qt::NoFocus);
        // The tag is read at the moment of the click, so a hook can turn the same button from
        // install (1) to uninstall (0) without reconnecting it. A property that was never set also
        // reads as 0, which is why the button must not be clickable before its state is known.
        connect(button, &QPushButton::clicked, this, [this, button] {
            if (_hooks.installDriversButtonAction) _hooks.installDriversButtonAction(*this, button->property("tag").toInt());
        });
    }
    _appUpdateLabel->setText(localized("SETTINGS_APPUPDATE"));
    _updatesLabel->clear();
    _updatesLabel->setVisible(true);
    _updateAppButton->setFont(font("Roboto-Light"));
    _updateAppButton->setTitle(localized("SETTINGS_UPDATEVERSION"));
    _updateAppButton->setFocusPolicy(Qt::NoFocus);
    _updateAppButton->setVisible(false);
    connect(_updateAppButton, &QPushButton::clicked, this, [this] {
        if (_hooks.updateAppAction) _hooks.updateAppAction(*this);
    });
}

// Runs once the widgets exist: it sets texts and colours, gives the list its callbacks, prepares
// the tabs' controls, registers the session observer and finally shows the selected tab. What
// depends on the current hub and preferences is left to viewWillAppear, which runs at each
// opening.
void SettingsViewController::viewDidLoad()
{
    KeyListenerViewController::viewDidLoad();
    // Takes the starting value of the flag, since the observer registered below reports later
    // changes alone. Without a function to ask, no session is assumed.
    _sessionInProgress = _environment.sessionInProgress ? _environment.sessionInProgress() : false;

    auto* root = static_cast<CustomView*>(view());
    root->setBackgroundColor(colors::white());
    root->setHighlightColor(colors::white());

    // The desktop draws the window's title; the content's own bar takes no height.
    _titleBar->setFixedHeight(0);
    _titleBar->setVisible(false);
    static_cast<TitleBar*>(_titleBar)->setTitle(localized("SETTINGS_TITLE"));

    _collectionView->setMaxVisibleRows(0);
    // Widths are kept as fractions and rounded up for the widgets, so 163.2 becomes 164 and a
    // title does not lose its last pixel.
    _collectionView->setRowWidth(static_cast<int>(std::ceil(_sidebarWidth)));
    // The configure callback and chooseSidebarRow cast items to this type without a check, so a
    // different item class here needs both of them changed.
    _collectionView->setItemFactory([](QObject* owner) { return new DefaultMenuItemViewItem(owner); });
    // Runs for a row when the list is reloaded and copies the record's present state into the
    // item. A change to a record is therefore not visible until the next reload.
    _collectionView->setConfigure([this](CollectionViewItem& item, int index) {
        auto& row = static_cast<DefaultMenuItemViewItem&>(item);
        const MenuItemPropertyPtr& record = _menuItems.at(index);
        row.setRepresentedObject(record);
        row.setCheckable(false);
        CustomView* rowView = row.customView();
        rowView->clear();
        rowView->setBackgroundColor(record->backgroundColor);
        rowView->setHighlightColor(record->highlightBackgroundColor);
        row.setShowState(record->showState);
        row.setChecked(record->checked);
        row.setSubmenu(record->hasSubmenu);
        row.setShortcut(record->shortcut);
        row.setTextMargin(20.0);
        // The sidebar's titles are a size above the system's.
        row.setTitleFont(font("Roboto-Light", kSystemFontSize + 1));
        if (record->attributedTitle) row.setAttributedTitle(record->attributedTitle);
        else row.setTitle(record->title.value_or(QString()));
        // The row of the tab shown is underlined (rows 6 and 7 select no tab).
        if (index == _selectedTab && record->underlineOnHover) {
            // An attributed title is already markup and is wrapped in the underline tag as it
            // stands, while a plain title is escaped first by underlined(). Either way the row
            // ends up with one pair of underline tags, so the line below must not wrap the plain
            // title again.
            const QString title = record->attributedTitle ? *record->attributedTitle
                                                          : underlined(record->title.value_or(QString()));
            row.setAttributedTitle(record->attributedTitle ? QStringLiteral("<u>%1</u>").arg(title) : title);
        }
    });
    // A hidden row keeps its index and merely gets the height 0. Row numbers thus go on matching
    // the record keys and the cases in chooseSidebarRow, whichever rows are hidden.
    _collectionView->setRowHeight([this](int index) {
        const MenuItemPropertyPtr& record = _menuItems.at(index);
        return record->hidden ? 0.0 : record->height;
    });
    _collectionView->setChooseHandler([this](int index, CollectionViewItem&) { chooseSidebarRow(index); });
    _collectionBottomView->setBackgroundColor(grey255(229));
    _collectionBottomView->setHighlightColor(grey255(229));
    QPalette line = _verticalLineView->palette();
    line.setColor(QPalette::Window, QColor(Qt::darkGray));
    _verticalLineView->setPalette(line);

    // The copyright shows once, with the version under it.
    _hubLabel->setText(localized("SETTINGS_COPYRIGHT"));
    // The address can be copied from here into a browser by hand.
    _helpAddressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays out of the footer until supportAction learns that the help site could not be opened.
    _helpAddressLabel->hide();
    _roomNameLabel->setText(localized("SETTINGS_ROOM"));
    _passcodeLabel->setText(localized("SETTINGS_PASSCODE"));
    _connectedParticipantsLabel->setText(localized("SETTINGS_CONNECTEDPARTECIPANTS"));
    _hubNameLabel->setText(localized("SETTINGS_GATHRY_HUB"));
    _hubIpLabel->setText(localized("SETTINGS_IP"));
    // The cast gives the braced list a single element type; without it the compiler could not
    // deduce one from the mix of QLabel and PointerTextField pointers.
    for (QLabel* value : {_roomName, _passcode, _connectedParticipants, _hubName, static_cast<QLabel*>(_hubIp)})
        value->clear();
    setTextColor(_hubIp, kLinkColor);
    // The click is picked up in eventFilter, which compares the watched object with this pointer.
    // The licence link below works the same way.
    _hubIp->installEventFilter(this);

    _agreementLinkTextField->setFont(font("Roboto-Light"));
    _agreementLinkTextField->setText(underlined(localized("LICENSE_TITLE")));
    _agreementLinkTextField->installEventFilter(this);

    setUpPreferenceControls();
    setUpPluginControls();
    setUpCameraControls();

    // The callback captures this, so the handle is kept in a member and released first in the
    // destructor.
    _sessionObserver = ObserverHandle(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(notes::SessionStatusChanged, nullptr,
                                                        [this](const Notification&) { sessionStatusChanged(); }));
    // A new stack shows its first page, the room information, whereas the selection starts at the
    // general tab. This also applies a tab that selectTab recorded before the stack existed.
    _tabView->setCurrentIndex(_selectedTab);
    refresh();
}

// Brings the window up to date at each opening. The hidden flags and the selected tab are settled
// before the sidebar is reloaded, so that one reload shows the right rows and underlines the right
// one.
void SettingsViewController::viewWillAppear()
{
    KeyListenerViewController::viewWillAppear();
    checkForUpdates();

    std::shared_ptr<DiscoveredHub> hub;
    // With no stored data the pointer stays null, which means that there is no room: the row is
    // hidden below and fillRoomInformation clears its labels.
    if (auto data = defaults().dataForKey(prefs::TmpHub)) hub = DiscoveredHub::unarchive(*data);
    _multicamEnabled = defaults().boolForKey(prefs::TmpMulticamEnabled);

    // The record may be one the application passed to setMenuItems, in which case it sees this
    // change too.
    _menuItems.at(RoomInfoTab)->hidden = !hub;
    // Leaves a tab whose row is about to vanish, since the user would otherwise face a page with
    // no matching row. selectTab is enough here because the sidebar is reloaded just below.
    if (!hub && _selectedTab == RoomInfoTab) selectTab(GeneralTab);
    _menuItems.at(MulticamTab)->hidden = !_multicamEnabled;
    if (!_multicamEnabled && _selectedTab == MulticamTab) selectTab(GeneralTab);
    reloadSidebar();

    fillRoomInformation(hub);

    loadPreferenceControls();
    updateUpdatesButtons();
    // With the camera tab not offered, the device list is not filled and no camera work is started
    // from here.
    if (_multicamEnabled) {
        populateCameras();
        reloadCameras();
    }
    _versionLabel->setText(QString::fromStdString(resources::bundleVersion()));
}

void SettingsViewController::viewWillDisappear()
{
    KeyListenerViewController::viewWillDisappear();
    // The preview stops once the close is over.
    if (_cameraPipeline) QMetaObject::invokeMethod(this, [this] { tearDownPreview(); }, Qt::QueuedConnection);
    storePreferenceControls();
}

// A null hub empties the five values, so details of an earlier room do not linger when the same
// controller is shown again.
void SettingsViewController::fillRoomInformation(const std::shared_ptr<DiscoveredHub>& hub)
{
    if (!hub) {
        for (QLabel* value : {_roomName, _passcode, _connectedParticipants, _hubName, static_cast<QLabel*>(_hubIp)})
            value->clear();
        return;
    }
    _roomName->setText(QString::fromStdString(hub->room().value_or("")));
    const std::int32_t code = _environment.sessionCode
                                  ? _environment.sessionCode()
                                  : static_cast<std::int32_t>(defaults().integerForKey(prefs::TmpHubCode));
    // A code of 0 means that the room has no passcode and shows a text instead. Other codes are
    // padded to four digits, so 42 shows as 0042.
    _passcode->setText(code == 0 ? localized("SETTINGS_PASSCODE_DISABLED") : QString::asprintf("%04d", code));
    // Tells a count that was never stored, shown as blank, from a stored count of zero, shown as
    // 0.
    _connectedParticipants->setText(defaults().hasKey(prefs::TmpHubUsers)
                                        ? QString::number(defaults().integerForKey(prefs::TmpHubUsers))
                                        : QString());
    _hubName->setText(QString::fromStdString(hub->name().value_or("")));
    _hubIp->setText(QString::fromStdString(hub->ip().value_or("")));
}

// ---- sidebar and tabs ----------------------------------------------------------------------

void SettingsViewController::refresh()
{
    if (!_collectionView) return;
    reloadSidebar();
    // Comes after reloadSidebar because that call may have raised the width.
    _collectionView->setFixedWidth(static_cast<int>(std::ceil(_sidebarWidth)));
}

void SettingsViewController::reloadSidebar()
{
    if (!_collectionView) return;
    // Titles can be measured once the rows are configured, so the list is loaded first and its
    // widest row asked for afterwards.
    _collectionView->reloadData(kSidebarRowCount);
    // A title wider than the sidebar widens it for every row; it never narrows again.
    const double widest = _collectionView->widestFittingWidth();
    // Starting from 150, a widest title of 172.4 sets the sidebar to 172.4 and the rows to 173,
    // and the second reload lays them out at that width. A later widest title of 160 changes
    // nothing.
    if (widest > _sidebarWidth) {
        _sidebarWidth = widest;
        _collectionView->setRowWidth(static_cast<int>(std::ceil(_sidebarWidth)));
        _collectionView->reloadData(kSidebarRowCount);
    }
    _collectionBottomView->setFixedWidth(static_cast<int>(std::ceil(_sidebarWidth)));
}

void SettingsViewController::chooseSidebarRow(int index)
{
    auto it = _menuItems.find(index);
    // Unknown, null, disabled and hidden rows are turned away before the item is touched or an
    // action runs.
    if (it == _menuItems.end() || !it->second || !it->second->enabled || it->second->hidden) return;
    if (DefaultMenuItemViewItem* item = static_cast<DefaultMenuItemViewItem*>(_collectionView->itemAt(index)))
        item->customView()->clear();
    // Cases 0 to 5 follow the values of the Tab enum. Rows 6 and 7 run an action and leave the
    // selected tab as it is.
    switch (index) {
    case 0: roomInfoAction(); break;
    case 1: generalAction(); break;
    case 2: presentationAction(); break;
    case 3: multicamAction(); break;
    case 4: pluginsAction(); break;
    case 5: accessibilityAction(); break;
    case 6: supportAction(); break;
    case 7: logsAction(); break;
    default: break;
    }
}

// May be called before the view is loaded: the choice is recorded and viewDidLoad applies it. It
// does not redraw the sidebar, so the caller has to reload it for the underline to move.
void SettingsViewController::selectTab(int tab)
{
    _selectedTab = tab;
    if (_tabView) _tabView->setCurrentIndex(tab);
}

// Goes through the row actions instead of selectTab, so the update and driver controls are
// refreshed and the underline moves as they do after a click.
void SettingsViewController::showTab(int tab)
{
    if (tab == GeneralTab) generalAction();
    else if (tab == PluginsTab) pluginsAction();
}

void SettingsViewController::roomInfoAction()
{
    selectTab(RoomInfoTab);
    reloadSidebar();
}

void SettingsViewController::generalAction()
{
    // Although it is called first, this only queues the hook, which runs after the tab and the
    // sidebar have changed.
    updateUpdatesButtons();
    selectTab(GeneralTab);
    reloadSidebar();
}

void SettingsViewController::presentationAction()
{
    selectTab(PresentationTab);
    reloadSidebar();
}

void SettingsViewController::pluginsAction()
{
    updateUpdatesButtons();
    selectTab(PluginsTab);
    reloadSidebar();
}

void SettingsViewController::accessibilityAction()
{
    selectTab(AccessibilityTab);
    reloadSidebar();
}

void SettingsViewController::supportAction()
{
    const std::string url = _environment.helpUrl.empty() ? std::string(TESSURA_HELP_URL) : _environment.helpUrl;
    // The callback may arrive after the controller is gone, so it holds a guarded pointer that
    // turns null, and its own copy of the address.
    QPointer<SettingsViewController> self(this);
    Workspace::shared().openUrl(url, [self, url](bool opened) {
        if (!self || opened) return;
        tlog("[SettingsViewController supportAction:] No program opened the help site");
        self->_helpAddressLabel->setText(QString::fromStdString(resources::localizedFormat("SETTINGS_HELP_ADDRESS", {url})));
        self->_helpAddressLabel->show();
    });
}

void SettingsViewController::logsAction()
{
    if (_hooks.logsAction) _hooks.logsAction(*this);
}

void SettingsViewController::ipAction()
{
    // The label doubles as the source of the address. It is empty when no hub is known, and a
    // click then does nothing.
    const std::string text = _hubIp->text().toStdString();
    if (text.empty()) return;
    // The address comes from a discovery reply: only an address becomes a link.
    const std::optional<std::string> url = hubWebPageUrl(text);
    if (!url) {
        tlog("[SettingsViewController ipAction:] Not an address, not opened");
        return;
    }
    Workspace::shared().openUrl(*url);
}

void SettingsViewController::agreementLinkAction()
{
    // The guarded pointer turns null when the window is deleted. While it exists, a further click
    // brings it forward instead of creating a second one.
    if (_licenseWindow) {
        _licenseWindow->makeKeyAndOrderFront();
        return;
    }
    auto* license = new LicenseViewController();
    auto* window = new Window(license);
    // Makes the window the owner of its content, so deleting the window in the destructor deletes
    // the licence controller with it.
    license->setParent(window);
    license->setBottomControlsHidden(true);
    setWindowStyle(*window);
    window->setTitle(localized("LICENSE_TITLE"));
    window->setReleasedWhenClosed(true);
    window->setLevel(WindowLevel::ModalPanel);
    // Set before the window is shown, because Qt does not apply a change of modality to a window
    // that is already visible.
    window->setWindowModality(Qt::ApplicationModal);
    _licenseWindow = window;
    window->center();
    window->makeKeyAndOrderFront();
}

// The qualifier is needed: inside the class the plain name finds this member, which would then
// call itself without end.
void SettingsViewController::setWindowStyle(Window& window) const { ui::setWindowStyle(window); }

// ---- session and the sections driven from outside ---------------------------------------------

void SettingsViewController::sessionStatusChanged()
{
    // The flag is atomic and is stored on the calling thread before the refresh is queued, so the
    // hook already finds the new value through sessionInProgress().
    _sessionInProgress = _environment.sessionInProgress ? _environment.sessionInProgress() : false;
    updateUpdatesButtons();
}

// The call is queued even when it comes from the main thread, so the controls have not changed yet
// when it returns. Requests are not merged: three calls run the hook three times.
void SettingsViewController::updateUpdatesButtons()
{
    // Any thread may ask; the controls change on the main thread (dropped if we are gone).
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The hook is tested when the queued call runs, so one installed after the request is
            // still used.
            if (_hooks.updateUpdatesButtons) _hooks.updateUpdatesButtons(*this);
        },
        Qt::QueuedConnection);
}

// Unlike updateUpdatesButtons, this runs the hook directly, on the caller's thread and before
// returning.
void SettingsViewController::checkForUpdates()
{
    if (_hooks.checkForUpdates) _hooks.checkForUpdates(*this);
}

// ---- events --------------------------------------------------------------------------------

bool SettingsViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of the left button. The event type is tested first, because the cast to
    // a mouse event is valid for mouse events alone.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Returning true ends the event here, so the label itself does not handle the release. The
        // same holds for the other two links.
        if (watched == _hubIp) {
            ipAction();
            return true;
        }
        if (watched == _agreementLinkTextField) {
            agreementLinkAction();
            return true;
        }
        if (watched == _cameraPrivacySettingsLabel) {
            privacyControlPanelAction();
            return true;
        }
    }
    // isViewLoaded comes first because view() would otherwise load the view merely to compare a
    // pointer.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::KeyRelease) {
        keyUp(static_cast<QKeyEvent*>(event));
        // Accepting the event and returning true keep the key release from going on to the view or
        // its parents once keyUp has had it.
        event->accept();
        return true;
    }
    return KeyListenerViewController::eventFilter(watched, event);
}

}  // namespace tessura::ui

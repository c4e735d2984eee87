// The preference tabs of the settings window: which control edits which preference, loading them
// when the view appears and storing them when it disappears, the rules that tie controls
// together, the confirmation asked when a protection is switched off, and the shortcut fields that
// take the key released while the pointer rests on them.
#include "ui/settings/SettingsViewController.h"

#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/keycodes/MacKeyCodes.h"
#include "platform/log/Log.h"
#include "ui/controls/CustomButton.h"
#include "ui/controls/Formatters.h"
#include "ui/controls/TextFields.h"
#include "ui/dialogs/DialogViewController.h"
#include "ui/keys/KeyPressHelper.h"
#include "ui/style/Appearance.h"
#include "ui/windows/Window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessura::ui {

namespace {

// A key field that holds no key (the stored record had none): it stores nothing back.
constexpr int kNoKey = -1;

// Makes a box without a text; setUpPreferenceControls adds the titles and the modifier names.
QCheckBox* checkBox(QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    box->setFont(font("Roboto-Light"));
    // Keys belong to the shortcut capture, not to the focused box (Space would toggle it).
    box->setFocusPolicy(Qt::NoFocus);
    // One line each: the tabs keep a fixed rhythm of rows.
    box->setFixedHeight(22);
    return box;
}

// Rows of check boxes, one under the other.
void addCheckBoxRows(QVBoxLayout& column, QWidget* tab, std::initializer_list<QCheckBox**> boxes)
{
    // Takes the addresses of the member pointers, so each box is created, stored in its member and
    // placed in one step. The order in the list is the order on screen.
    for (QCheckBox** box : boxes) {
        *box = checkBox(tab);
        column.addWidget(*box);
    }
}

// Focus comes from a click only, never from the Tab key, so a text field does not take the
// keyboard unless the user asks for it.
QLineEdit* textField(QWidget* parent, int width)
{
    auto* field = new CustomTextField(parent);
    field->setFont(font("Roboto-Light"));
    field->setFocusPolicy(Qt::ClickFocus);
    field->setFixedWidth(width);
    return field;
}

// Keys that only modify others: released on their own they are no shortcut key.
bool isModifierOnly(const QKeyEvent& event, const std::optional<unsigned short>& code)
{
    // The Qt key is tested first because it works even when the event yields no key code.
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        break;
    }
    // 54-63: the command, shift, caps lock, option, control and function keys.
    return code && *code >= 54 && *code <= 63;
}

}  // namespace

// Adds one row to the tab's grid and records its widgets in _shortcutGroups, the list that
// loading, storing and key capture all walk. The tab given must be the page's index in _tabView,
// because captureShortcutKey compares the two.
void SettingsViewController::addShortcutRow(QGridLayout& grid, QWidget* tab, Tab tabIndex, int row, const char* key,
                                            const char* labelKey)
{
    ShortcutGroup g;
    g.preferenceKey = key;
    g.tab = tabIndex;
    g.label = new QLabel(localized(labelKey), tab);
    g.mod1 = checkBox(tab);
    g.mod2 = checkBox(tab);
    g.key = new QLabel(tab);
    grid.addWidget(g.label, row, 0);
    grid.addWidget(g.mod1, row, 1);
    grid.addWidget(g.mod2, row, 2);
    grid.addWidget(g.key, row, 3);
    _shortcutGroups.push_back(g);
}

// Constructing the layout with the tab installs it as the tab's layout. A widget takes only one,
// so call this once per tab.
QVBoxLayout* SettingsViewController::tabColumn(QWidget* tab)
{
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);
    return column;
}

// Returns an empty grid already placed in the column, which then owns it. Callers add their
// stretch after this call, so that the rows stay together at the top.
QGridLayout* SettingsViewController::addShortcutSection(QVBoxLayout& column, QWidget* tab)
{
    column.addSpacing(kSectionGap);
    auto* heading = new QLabel(localized("SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_TITLE"), tab);
    heading->setFont(font("Roboto-Bold"));
    column.addWidget(heading);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(kRowSpacing);
    // The label column takes the spare width, which lines up the modifier boxes and key fields at
    // the right edge.
    grid->setColumnStretch(0, 1);
    column.addLayout(grid);
    return grid;
}

// Builds widgets without preference values. setUpPreferenceControls and loadPreferenceControls
// dereference these members, so the tabs must exist before either runs.
QWidget* SettingsViewController::makeGeneralTab()
{
    _generalTabView = new QWidget();
    QWidget* tab = _generalTabView;
    QVBoxLayout* column = tabColumn(tab);
    addCheckBoxRows(*column, tab, {&_launchAtStartupButton, &_disablePowerSavingsButton, &_disableSystemNotificationsButton});

    column->addSpacing(kSectionGap);
    _reservedRoomLabel = new QLabel(tab);
    column->addWidget(_reservedRoomLabel);
    auto* reserved = new QHBoxLayout();
    _enableReservedRoomButton = checkBox(tab);
    _reservedRoomTextField = textField(tab, 110);
    reserved->addWidget(_enableReservedRoomButton);
    reserved->addWidget(_reservedRoomTextField);
    reserved->addStretch(1);
    column->addLayout(reserved);

    column->addSpacing(kSectionGap);
    _appUpdateLabel = new QLabel(tab);
    _appUpdateLabel->setFont(font("Roboto-Bold"));
    column->addWidget(_appUpdateLabel);
    auto* update = new QHBoxLayout();
    _updatesLabel = new QLabel(tab);
    _updatesLabel->setFont(font("Roboto-Light"));
    _updatesLabel->setWordWrap(true);
    _updateAppButton = new CustomButton(tab);
    // As wide as its title and at the row's start, also while it stands alone (the label hides
    // while it offers a version).
    _updateAppButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The stretch of 1 gives the label all the width the button leaves, so its text wraps there.
    update->addWidget(_updatesLabel, 1);
    update->addWidget(_updateAppButton, 0, Qt::AlignLeft);
    column->addLayout(update);

    QGridLayout* shortcuts = addShortcutSection(*column, tab);
    column->addStretch(1);
    addShortcutRow(*shortcuts, tab, GeneralTab, 0, shortcuts::OpenCloseToolbar,
                   "SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_OPENCLOSETOOLBAR");
    return tab;
}

QWidget* SettingsViewController::makePresentationTab()
{
    _presentationTabView = new QWidget();
    QWidget* tab = _presentationTabView;
    QVBoxLayout* column = tabColumn(tab);
    addCheckBoxRows(*column, tab, {&_extendedDesktopButton, &_presentAtConnectionButton});

    auto* name = new QHBoxLayout();
    _showMyNameButton = checkBox(tab);
    _myNameTextField = textField(tab, 160);
    name->addWidget(_showMyNameButton);
    name->addWidget(_myNameTextField);
    name->addStretch(1);
    column->addLayout(name);

    auto* pointer = new QHBoxLayout();
    _showMyCursorButton = checkBox(tab);
    _arrowButton = new QRadioButton(tab);
    _smallArrowButton = new QRadioButton(tab);
    pointer->addWidget(_showMyCursorButton);
    // Both radio buttons have the tab as parent, which is enough for Qt to make them exclude each
    // other; loadPreferenceControls has to suspend that for a moment.
    for (QRadioButton* radio : {_arrowButton, _smallArrowButton}) {
        radio->setFont(font("Roboto-Light"));
        radio->setFocusPolicy(Qt::NoFocus);
        pointer->addWidget(radio);
    }
    pointer->addStretch(1);
    column->addLayout(pointer);

    addCheckBoxRows(*column, tab, {&_force720pButton, &_forceHighFrameRateButton, &_autoLockPresentationButton});

    QGridLayout* shortcuts = addShortcutSection(*column, tab);
    column->addStretch(1);

    // Rows count from 0 within this tab's own grid, so the numbers may repeat those of another
    // tab.
    auto group = [&](int row, const char* key, const char* labelKey) {
        addShortcutRow(*shortcuts, tab, PresentationTab, row, key, labelKey);
    };
    group(0, shortcuts::SetMeAsPresenter, "SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_ACQUIRE");
    group(1, shortcuts::SetMeAsPresenterOnExtended, "SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_ACQUIREEXTENDED");
    group(2, shortcuts::Pause, "SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_PAUSE");
    return tab;
}

QWidget* SettingsViewController::makeAccessibilityTab()
{
    _accessibilityTabView = new QWidget();
    QWidget* tab = _accessibilityTabView;
    QVBoxLayout* column = tabColumn(tab);
    addCheckBoxRows(*column, tab, {&_closeMenuOnClick, &_highlightToolbarButton, &_maximizePresenterButton});
    column->addStretch(1);
    return tab;
}

// Gives the controls their texts and connects the rules between them. Run it once, after all tabs
// are built: a second run would connect every handler again.
void SettingsViewController::setUpPreferenceControls()
{
    const std::pair<QCheckBox*, const char*> titles[] = {
        {_launchAtStartupButton, "SETTINGS_LAUNCHATSTARTUP"},
        {_disablePowerSavingsButton, "SETTINGS_POWERSAVING"},
        {_disableSystemNotificationsButton, "SETTINGS_NOTIFICATIONS"},
        {_enableReservedRoomButton, "SETTINGS_ENABLERESERVEDROOM"},
        {_extendedDesktopButton, "SETTINGS_PRESENTEXTENDEDDESKTOP"},
        {_presentAtConnectionButton, "SETTINGS_PRESENTATCONNECTION"},
        {_showMyNameButton, "SETTINGS_OSD_SHOWPRESENTERNAME"},
        {_showMyCursorButton, "SETTINGS_OSD_SHOWPOINTER"},
        {_force720pButton, "SETTINGS_FORCESDQUALITY"},
        {_forceHighFrameRateButton, "SETTINGS_FORCEHIGHFRAMERATE"},
        {_autoLockPresentationButton, "SETTINGS_AUTOLOCKPRESENTATION"},
        {_closeMenuOnClick, "SETTINGS_CLOSEONCLICK"},
        {_highlightToolbarButton, "SETTINGS_HIGHLIGHTTOOLBAR"},
        {_maximizePresenterButton, "SETTINGS_PRESENTATIONWINDOW"},
    };
    for (const auto& [box, key] : titles) {
        box->setFont(font("Roboto-Light"));
        box->setFocusPolicy(Qt::NoFocus);
        box->setText(localized(key));
    }
    _arrowButton->setText(localized("SETTINGS_OSD_POINTER_BIGARROW"));
    _smallArrowButton->setText(localized("SETTINGS_OSD_POINTER_ARROW"));
    _reservedRoomLabel->setFont(font("Roboto-Bold"));
    _reservedRoomLabel->setText(localized("SETTINGS_RESERVEDROOM"));

    // clicked is emitted for the user's clicks, not for setChecked. Loading the preferences
    // therefore never opens the confirmation, and neither does the dialog when it ticks the box
    // again.
    connect(_disablePowerSavingsButton, &QCheckBox::clicked, this, [this] { generalTabAction(_disablePowerSavingsButton); });
    connect(_disableSystemNotificationsButton, &QCheckBox::clicked, this,
            [this] { generalTabAction(_disableSystemNotificationsButton); });
    connect(_showMyCursorButton, &QCheckBox::clicked, this, [this] { showMyCursorActionEvent(); });
    connect(_force720pButton, &QCheckBox::clicked, this, [this] { force720pActionEvent(); });

    _reservedRoomTextField->clear();
    // The field owns the validator. Qt applies it to what the user types, not to text set by
    // setText, so a stored code is shown as it is.
    _reservedRoomTextField->setValidator(new DigitsFormatter(_reservedRoomTextField));

    for (ShortcutGroup& g : _shortcutGroups) {
        g.label->setFont(font("Roboto-Light"));
        g.mod1->setText(QStringLiteral("Ctrl"));
        g.mod2->setText(QStringLiteral("Shift"));
        g.key->setFont(font("Roboto-Bold"));
        g.key->setFixedSize(90, 22);
        g.key->setAlignment(Qt::AlignCenter);
        g.key->setFrameShape(QFrame::StyledPanel);
        // The key code lives in this property and the label's text only displays it. It must be
        // set before anything reads it: a missing property would read as 0, which is the A key.
        g.key->setProperty("tag", kNoKey);
    }
}

// Gives the key code held by a field, or kNoKey when there is no field.
int SettingsViewController::keyTag(const QLabel* field)
{
    return field ? field->property("tag").toInt() : kNoKey;
}

// Compares the text of the keys, not their addresses, and returns null for a key that has no row.
// The pointer leads into _shortcutGroups, so do not keep it across a call that adds a row.
const SettingsViewController::ShortcutGroup* SettingsViewController::shortcutGroup(const char* preferenceKey)
{
    view();
    for (const ShortcutGroup& g : _shortcutGroups)
        if (std::string(g.preferenceKey) == preferenceKey) return &g;
    return nullptr;
}

// The counterpart of storePreferenceControls: a preference added to one table belongs in the other
// too. The extended desktop box is missing from this table because its state also depends on the
// screens, and it is handled further down.
void SettingsViewController::loadPreferenceControls()
{
    const Defaults& d = defaults();
    const std::pair<QCheckBox*, const char*> booleans[] = {
        {_launchAtStartupButton, prefs::LaunchOnStartupKey},
        {_disablePowerSavingsButton, prefs::DisablePowerSavingKey},
        {_disableSystemNotificationsButton, prefs::DisableNotificationsKey},
        {_enableReservedRoomButton, prefs::ReservedRoomEnabled},
        {_showMyNameButton, prefs::PresenterInfo},
        {_showMyCursorButton, prefs::ShowPointer},
        {_force720pButton, prefs::ForceSdQuality},
        {_forceHighFrameRateButton, prefs::ForceHighFramerate},
        {_autoLockPresentationButton, prefs::AutoLockPresentation},
        {_closeMenuOnClick, prefs::CloseMenuOnClick},
        {_highlightToolbarButton, prefs::HighlightToolbarWhenPresenting},
        {_maximizePresenterButton, prefs::LaunchMaximizedKey},
    };
    for (const auto& [box, key] : booleans) box->setChecked(d.boolForKey(key));
    _reservedRoomTextField->setText(QString::fromStdString(d.stringForKey(prefs::ReservedRoomCode).value_or("")));
    _myNameTextField->setText(QString::fromStdString(d.stringForKey(prefs::DisplayName).value_or("")));
    // Only the value 1 ticks the box; 0, a missing entry or any other number leaves it off.
    _presentAtConnectionButton->setChecked(d.integerForKey(prefs::ConnectionBehaviour) == 1);

    // The second screen can be presented only where there is one (or the proxy frame buffer).
    const bool kernelExtension = _environment.kernelExtensionInstalled && _environment.kernelExtensionInstalled();
    const int screens = _environment.screenCount ? _environment.screenCount()
                                                 : static_cast<int>(QGuiApplication::screens().size());
    // One screen without the extension gives false: the box is disabled and unticked even if the
    // preference is on. Two screens, or the extension alone, make it available.
    const bool extended = kernelExtension || screens >= 2;
    _extendedDesktopButton->setEnabled(extended);
    _extendedDesktopButton->setChecked(extended && d.boolForKey(prefs::ZvrExtendedMonitorEnabled));

    // Neither radio button is on for a pointer type other than 0 and 1.
    const long long pointerType = d.integerForKey(prefs::PointerType);
    // An exclusive radio button that is on cannot be switched off by setChecked(false). For a
    // pointer type of 2 both must go off, so exclusivity is lifted while the two are set and
    // restored afterwards.
    for (QRadioButton* radio : {_arrowButton, _smallArrowButton}) radio->setAutoExclusive(false);
    _arrowButton->setChecked(pointerType == 0);
    _smallArrowButton->setChecked(pointerType == 1);
    for (QRadioButton* radio : {_arrowButton, _smallArrowButton}) radio->setAutoExclusive(true);
    // setChecked emits no clicked signal, so the rule that ties the arrows to the pointer box is
    // applied by hand.
    showMyCursorActionEvent();

    for (ShortcutGroup& g : _shortcutGroups) {
        const std::optional<nlohmann::json> record = d.dictionaryForKey(g.preferenceKey);
        // A record without a key code holds no key: reading it as code 0 would record the A key.
        const bool hasCode = record && record->contains("code") && (*record)["code"].is_number();
        // The cast keeps the low 16 bits, so a number from the record always lands in 0 to 65535:
        // 65537 becomes 1 and -1 becomes 65535. None of them can be mistaken for kNoKey.
        const int code = hasCode ? static_cast<int>(static_cast<unsigned short>(Defaults::toInteger((*record)["code"])))
                                 : kNoKey;
        g.key->setProperty("tag", code);
        // Without a key the text is emptied, which also removes a key shown from an earlier load.
        g.key->setText(code == kNoKey ? QString() : KeyPressHelper::getVirtualKeyCodeString(static_cast<unsigned short>(code)));
        // A modifier counts as on only when its entry exists and equals 1, the form
        // storePreferenceControls writes.
        g.mod1->setChecked(record && record->contains("ctrl") && Defaults::toInteger((*record)["ctrl"]) == 1);
        g.mod2->setChecked(record && record->contains("shift") && Defaults::toInteger((*record)["shift"]) == 1);
        // The four widgets of this row are hidden one by one, as a grid row cannot be hidden as a
        // whole. captureShortcutKey skips hidden key fields, so the row takes no key either.
        if (std::string(g.preferenceKey) == shortcuts::SetMeAsActiveSpeaker) {
            for (QWidget* w : {static_cast<QWidget*>(g.label), static_cast<QWidget*>(g.mod1),
                               static_cast<QWidget*>(g.mod2), static_cast<QWidget*>(g.key)})
                w->setVisible(_multicamEnabled);
        }
    }
}

// Writes what the controls show, without checking whether anything changed. It relies on
// loadPreferenceControls having run, or the defaults of the widgets would replace the stored
// values.
void SettingsViewController::storePreferenceControls()
{
    Defaults& d = defaults();
    const std::pair<QCheckBox*, const char*> booleans[] = {
        {_launchAtStartupButton, prefs::LaunchOnStartupKey},
        {_disablePowerSavingsButton, prefs::DisablePowerSavingKey},
        {_disableSystemNotificationsButton, prefs::DisableNotificationsKey},
        {_enableReservedRoomButton, prefs::ReservedRoomEnabled},
        {_extendedDesktopButton, prefs::ZvrExtendedMonitorEnabled},
        {_showMyNameButton, prefs::PresenterInfo},
        {_showMyCursorButton, prefs::ShowPointer},
        {_force720pButton, prefs::ForceSdQuality},
        {_forceHighFrameRateButton, prefs::ForceHighFramerate},
        {_autoLockPresentationButton, prefs::AutoLockPresentation},
        {_closeMenuOnClick, prefs::CloseMenuOnClick},
        {_highlightToolbarButton, prefs::HighlightToolbarWhenPresenting},
        {_maximizePresenterButton, prefs::LaunchMaximizedKey},
    };
    for (const auto& [box, key] : booleans) d.setBool(key, box->isChecked());
    d.setString(prefs::ReservedRoomCode, _reservedRoomTextField->text().toStdString());
    d.setString(prefs::DisplayName, _myNameTextField->text().toStdString());
    d.setInteger(prefs::ConnectionBehaviour, _presentAtConnectionButton->isChecked() ? 1 : 0);
    // The small arrow stores 1; everything else, including neither button being on, stores 0.
    d.setInteger(prefs::PointerType, _smallArrowButton->isChecked() ? 1 : 0);
    for (const ShortcutGroup& g : _shortcutGroups) {
        const int code = keyTag(g.key);
        // A shortcut that never had a key and was given none stays as it was.
        if (code == kNoKey) continue;
        // Replaces the whole record: the A key with Ctrl becomes code 0, ctrl 1, shift 0. The
        // modifiers are numbers, as loading compares them with 1.
        d.setObject(g.preferenceKey, nlohmann::json{{"code", code},
                                                    {"ctrl", g.mod1->isChecked() ? 1 : 0},
                                                    {"shift", g.mod2->isChecked() ? 1 : 0}});
    }
    // One synchronisation after all the writes covers the whole set.
    d.synchronize();
}

// ---- rules between controls ----------------------------------------------------------------

void SettingsViewController::showMyCursorActionEvent()
{
    // Only the enabled state changes; the chosen arrow stays selected and is still there when the
    // pointer is switched on again.
    const bool on = _showMyCursorButton->isChecked();
    _arrowButton->setEnabled(on);
    _smallArrowButton->setEnabled(on);
}

void SettingsViewController::force720pActionEvent()
{
    // Disabling does not untick the high frame rate box, so its choice survives and is still
    // stored.
    _forceHighFrameRateButton->setEnabled(!_force720pButton->isChecked());
}

void SettingsViewController::generalTabAction(QCheckBox* sender)
{
    if (sender != _disablePowerSavingsButton && sender != _disableSystemNotificationsButton) return;
    // The signal comes after the toggle, so isChecked is already the new state: ticked means the
    // protection was switched on, which needs no question. While one confirmation is open, no
    // second one is made.
    if (sender->isChecked() || _dialogWindow) return;
    showConfirmation(sender);
}

// Returns as soon as the dialog is shown. The box is already off by then, and only the callback
// may tick it again.
void SettingsViewController::showConfirmation(QCheckBox* sender)
{
    // Any box other than the power one gets the notification texts, which is why generalTabAction
    // lets just these two through.
    const bool power = sender == _disablePowerSavingsButton;
    struct Texts {
        const char *message, *title, *keepOff, *putBack;
    };
    const Texts texts = power ? Texts{"MESSAGEBOX_POWERSAVINGDISABLED_MESSAGE", "MESSAGEBOX_POWERSAVINGDISABLED_TITLE",
                                      "MESSAGEBOX_POWERSAVINGDISABLED_BUTTON_CONTINUE",
                                      "MESSAGEBOX_POWERSAVINGDISABLED_BUTTON_REENABLE"}
                              : Texts{"MESSAGEBOX_NOTIFICATIONSDISABLED_MESSAGE", "MESSAGEBOX_NOTIFICATIONSDISABLED_TITLE",
                                      "MESSAGEBOX_NOTIFICATIONSDISABLED_BUTTON_CONTINUE",
                                      "MESSAGEBOX_NOTIFICATIONSDISABLED_BUTTON_REENABLE"};

    auto* dialog = new DialogViewController();
    auto* window = new Window(dialog);
    dialog->setParent(window);
    window->setReleasedWhenClosed(true);
    setWindowStyle(*window);
    // Without a close button the user has to answer with one of the two buttons.
    window->setStandardButtonHidden(WindowButton::Close, true);
    _dialogWindow = window;
    // The window is released when it closes, so the pointer must be dropped with it; otherwise
    // generalTabAction would go on seeing an open dialog. The comparison keeps a late signal of
    // one window from clearing the pointer to a newer one.
    connect(window, &Window::closed, this, [this, window] {
        if (_dialogWindow == window) _dialogWindow = nullptr;
    });

    // The second button puts the protection back on; the first leaves it off.
    QPointer<QCheckBox> box(sender);
    // The guarded pointer covers the case where the box is destroyed before the answer. Ticking it
    // from here emits no clicked signal, so no new question follows.
    dialog->setCallback([box](bool firstButtonPressed) {
        if (!firstButtonPressed && box) box->setChecked(true);
    });
    dialog->setMessageText(localized(texts.message));
    dialog->setDialogTitle(localized(texts.title));
    dialog->setFirstButtonTitle(localized(texts.keepOff), true);
    dialog->setSecondButtonTitle(localized(texts.putBack), false);

    // Modal for the application: the settings window takes no input until a button is pressed.
    window->setLevel(WindowLevel::ModalPanel);
    // Qt applies a change of modality only when a window is next shown, so this has to come before
    // the window is ordered front.
    window->setWindowModality(Qt::ApplicationModal);
    window->center();
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(dialog);
}

// ---- shortcut capture ------------------------------------------------------------------------

void SettingsViewController::keyUp(QKeyEvent* event)
{
    // A held key repeats its release; the key is taken once, when it is let go.
    if (event->isAutoRepeat()) return;
    if (isModifierOnly(*event, KeyPress::fromEvent(*event).keyCode)) return;
    // The field is found by where the pointer is, not by focus, as the key fields are labels and
    // the boxes refuse focus.
    captureShortcutKey(*event, view()->mapFromGlobal(QCursor::pos()));
}

// Puts the key into the field under the given point and returns true, or returns false and changes
// nothing. Modifiers held with the key are ignored: they come from the row's own boxes. Nothing is
// saved until storePreferenceControls runs.
bool SettingsViewController::captureShortcutKey(const QKeyEvent& event, const QPoint& pointInView)
{
    const std::optional<unsigned short> code = KeyPress::fromEvent(event).keyCode;
    // Repeats the modifier test of keyUp, so that direct callers get the same rule. A key without
    // a code cannot be stored and is refused.
    if (!code || isModifierOnly(event, code)) return false;
    const int tab = _tabView->currentIndex();
    QWidget* tabWidget = _tabView->widget(tab);
    // With no current page the index is -1 and the widget is null.
    if (!tabWidget) return false;
    // The geometry of a key field is relative to its tab, so the point has to be moved into the
    // tab's coordinates before the two are compared.
    const QPoint point = tabWidget->mapFrom(view(), pointInView);
    for (ShortcutGroup& g : _shortcutGroups) {
        // Fields on different tabs can cover the same spot, so the tab is compared as well as the
        // position. isHidden is true only for a field hidden explicitly, not for one whose window
        // is simply not on screen.
        if (g.tab != tab || g.key->isHidden() || !g.key->geometry().contains(point)) continue;
        g.key->setText(KeyPressHelper::getVirtualKeyCodeString(*code));
        // Text and property change together: the text is what the user sees, the property is what
        // gets stored.
        g.key->setProperty("tag", static_cast<int>(*code));
        return true;
    }
    return false;
}

}  // namespace tessura::ui

/*
 * Draws one hub row and turns clicks on its star into a notification. loadView builds the label
 * and icons, viewDidLoad gives them their starting state, and the setters change them later; the
 * setters call view() because the widget pointers are null before loading. Reserved and preferred
 * share one image, which refresh picks from the two flags. The event filter lets clicks on the
 * label through to the row and swaps the star's hover image.
 */
#include "ui/menus/HubMenuItemViewItem.h"

#include "common/Keys.h"
#include "platform/notify/NotificationCenter.h"
#include "ui/controls/ImageView.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace tessura::ui {

namespace {

constexpr int kIconSize = 16;

ImageView* makeIcon(QWidget* parent, bool clickable)
{
    auto* icon = new ImageView(parent);
    icon->setFixedSize(kIconSize, kIconSize);
    // Only the star takes the mouse; the rest belongs to the row.
    if (!clickable) icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

}  // namespace

HubMenuItemViewItem::HubMenuItemViewItem(QObject* parent) : CollectionViewItem(parent) {}

QWidget* HubMenuItemViewItem::loadView()
{
    auto* row = new CustomView();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(4);
    _labelTextField = new QLabel(row);
    _labelTextField->setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignored drops the label's own width wish: with stretch 1 it gets what the icons leave, so a
    // long room name is cut off instead of widening the row.
    _labelTextField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _labelTextField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _participantsImageView = makeIcon(row, false);
    _participantsImageView->setImageName(QStringLiteral("Participants"));
    _tvImageView = makeIcon(row, false);
    _tvImageView->setImageName(QStringLiteral("HubHdmi"));
    _iconImageView = makeIcon(row, false);
    _preferredImageView = makeIcon(row, true);
    layout->addWidget(_labelTextField, 1);
    layout->addWidget(_participantsImageView);
    layout->addWidget(_tvImageView);
    layout->addWidget(_iconImageView);
    layout->addSpacing(2);
    layout->addWidget(_preferredImageView);
    return row;
}

void HubMenuItemViewItem::viewDidLoad()
{
    _reserved = false;
    _preferred = false;
    _labelTextField->setFont(font("Roboto-Light"));
    // The label takes the mouse only for its tooltip: clicks pass on to the row.
    _labelTextField->installEventFilter(this);
    // These start hidden, so an icon shows only after its setter has asked for it.
    _participantsImageView->hide();
    _tvImageView->hide();
    _iconImageView->hide();
    _preferredImageView->setMouseTracking(true);
    _preferredImageView->installEventFilter(this);
    _preferredImageView->setClickHandler([this](const QPointF& at) { preferredAction(at); });
    if (auto* custom = qobject_cast<CustomView*>(view())) custom->setHighlightFromMouseLocation(true);
    _tvImageView->setToolTip(localized("DISCOVERY_HINT_TV"));
    _labelTextField->setToolTip(localized("DISCOVERY_HINT_ROOMNAME"));
}

bool HubMenuItemViewItem::eventFilter(QObject* watched, QEvent* event)
{
    // ignore() leaves the event unaccepted and returning false does not consume it, so Qt offers
    // it to the parent, which is the row.
    if (watched == _labelTextField) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            event->ignore();
            return false;
        default:
            break;
        }
    }
    // The image name itself is the hover state. The reserved and preferred images match neither
    // test, so only an unmarked star changes under the mouse.
    if (watched == _preferredImageView) {
        // The star's hover: an unmarked star lights up under the mouse.
        if (event->type() == QEvent::Enter && _preferredImageView->imageName() == QStringLiteral("RoomPreferredOff"))
            _preferredImageView->setImageName(QStringLiteral("RoomPreferredOffOnHover"));
        else if (event->type() == QEvent::Leave &&
                 _preferredImageView->imageName() == QStringLiteral("RoomPreferredOffOnHover"))
            _preferredImageView->setImageName(QStringLiteral("RoomPreferredOff"));
    }
    return CollectionViewItem::eventFilter(watched, event);
}

// This setter and setAttributedTitle write to the same label, so both set the text format before
// the text. The plain format makes markup characters in a room name show as typed.
void HubMenuItemViewItem::setTitle(const std::optional<QString>& title)
{
    if (!title) return;
    view();
    _labelTextField->setTextFormat(Qt::PlainText);
    _labelTextField->setText(*title);
}

void HubMenuItemViewItem::setAttributedTitle(const std::optional<QString>& title)
{
    if (!title) return;
    view();
    // The rich format makes Qt read the string as HTML, so plain parts must arrive escaped, for
    // instance an ampersand in a name.
    _labelTextField->setTextFormat(Qt::RichText);
    _labelTextField->setText(*title);
}

void HubMenuItemViewItem::setParticipants(bool participants)
{
    view();
    _participantsImageView->setVisible(participants);
    _labelTextField->setFont(font(participants ? "Roboto-Bold" : "Roboto-Light"));
}

void HubMenuItemViewItem::setHdmi(bool hdmi)
{
    view();
    _tvImageView->setVisible(hdmi);
}

void HubMenuItemViewItem::setIcon(long long icon)
{
    view();
    // 0 only hides the icon and keeps its image and tooltip, so iconImageName can still give the
    // last mode; isIconShown tells whether it is on the row.
    switch (icon) {
    case 0:
        _iconImageView->hide();
        break;
    case 1:
        _iconImageView->setImageName(QStringLiteral("Webcam"));
        _iconImageView->setToolTip(localized("DISCOVERY_HINT_WEBCAM"));
        _iconImageView->show();
        break;
    case 2:
        _iconImageView->setImageName(QStringLiteral("HubModeMulticam"));
        _iconImageView->setToolTip(localized("DISCOVERY_HINT_MULTICAM"));
        _iconImageView->show();
        break;
    case 3:
        _iconImageView->setImageName(QStringLiteral("HubModeAuditorium"));
        _iconImageView->setToolTip(localized("DISCOVERY_HINT_AUDITORIUM"));
        _iconImageView->show();
        break;
    default:
        break;
    }
    _iconImageView->update();
}

void HubMenuItemViewItem::setReserved(bool reserved)
{
    _reserved = reserved;
    refresh();
}

void HubMenuItemViewItem::setPreferred(bool preferred)
{
    _preferred = preferred;
    refresh();
}

void HubMenuItemViewItem::refresh()
{
    view();
    // Reserved wins over preferred: with both flags true the row shows RoomReserved. _preferred
    // keeps its value meanwhile, so clearing _reserved brings RoomPreferredOn back.
    if (_reserved) {
        _preferredImageView->setImageName(QStringLiteral("RoomReserved"));
        _preferredImageView->setToolTip(localized("DISCOVERY_HINT_RESERVEDROOM"));
    } else if (_preferred) {
        _preferredImageView->setImageName(QStringLiteral("RoomPreferredOn"));
        _preferredImageView->setToolTip(localized("DISCOVERY_HINT_UNSETPREFERRED"));
    } else {
        _preferredImageView->setImageName(QStringLiteral("RoomPreferredOff"));
        _preferredImageView->setToolTip(localized("DISCOVERY_HINT_SETPREFERRED"));
    }
}

void HubMenuItemViewItem::preferredAction(const QPointF& windowPosition)
{
    // No sender is passed, so an observer has only the point from which to find the row.
    NotificationCenter::defaultCenter().post(notes::PreferredClickedEvent, nullptr,
                                             {{"x", windowPosition.x()}, {"y", windowPosition.y()}});
}

QString HubMenuItemViewItem::titleText() const { return _labelTextField ? _labelTextField->text() : QString(); }
bool HubMenuItemViewItem::isBold() const { return _labelTextField && _labelTextField->font().bold(); }
// isHidden tells whether the icon itself was hidden, whereas isVisible would also be false while
// the popover is closed. The answer therefore holds for a row that is not on screen. Before
// loading, the pointer is null and the result is false.
bool HubMenuItemViewItem::isParticipantsShown() const { return _participantsImageView && !_participantsImageView->isHidden(); }
bool HubMenuItemViewItem::isHdmiShown() const { return _tvImageView && !_tvImageView->isHidden(); }
bool HubMenuItemViewItem::isIconShown() const { return _iconImageView && !_iconImageView->isHidden(); }
QString HubMenuItemViewItem::iconImageName() const { return _iconImageView ? _iconImageView->imageName() : QString(); }
QString HubMenuItemViewItem::starImageName() const { return _preferredImageView ? _preferredImageView->imageName() : QString(); }
// Unlike the getters above, this asks view() for the row instead of reading a pointer. The cast
// succeeds because loadView makes the root a CustomView.
CustomView* HubMenuItemViewItem::customView() { return qobject_cast<CustomView*>(view()); }

}  // namespace tessura::ui

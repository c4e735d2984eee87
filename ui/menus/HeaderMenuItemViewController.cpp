/*
 * Runs the popover's header row: it shows either a title label or a search field, and turns typed
 * text into hub filtering or discovery steps. Edits pass through controlTextDidChange(), which
 * holds back text with a dot until Return, and on to searchFieldAction(), which picks the
 * discovery step. steerDiscovery() runs that step on a serial queue and comes back to the main
 * queue for the filter callback. _lastText remembers the previous text so that a change can be
 * judged, and _alive tells late blocks whether the header still exists. An event filter adds
 * window dragging and the focus timer.
 */
#include "ui/menus/HeaderMenuItemViewController.h"

#include "common/Keys.h"
#include "discovery/NetworkHelper.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/NotificationCenter.h"
#include "ui/controls/ImageView.h"
#include "ui/controls/TextFields.h"
#include "ui/menus/HubDiscovery.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace tessura::ui {

namespace {

constexpr int kIconSize = 16;
constexpr double kFocusDelay = 0.5;

// The object name is more than a label: sendAction() reports it as "view" and "sender".
CustomImageView* makeIcon(QWidget* parent, const char* name, const char* image)
{
    auto* icon = new CustomImageView(parent);
    icon->setObjectName(QString::fromLatin1(name));
    icon->setImageName(QString::fromLatin1(image));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setCursor(Qt::PointingHandCursor);
    return icon;
}

}  // namespace

// Virtual calls made while the constructor loads the view resolve to this class's own overrides,
// not to those of a subclass.
HeaderMenuItemViewController::HeaderMenuItemViewController(QObject* parent)
    : ViewController(parent), _discoveryQueue(dispatch::makeSerialQueue("HeaderMenuItemViewController.discovery"))
{
    _searchFieldTimer.setSingleShot(true);
    _searchFieldTimer.setInterval(static_cast<int>(kFocusDelay * 1000));
    connect(&_searchFieldTimer, &QTimer::timeout, this, [this] {
        // Resting over the field without clicking hands the keyboard to the dots icon, so typing
        // does not land in the search by accident.
        if (_dotsImageView) _dotsImageView->setFocus(Qt::OtherFocusReason);
    });
    // The header is part of the popover from the start; its controls exist with it.
    view();
}

// Destroying _alive is what expires the weak pointers in queued discovery steps. It is declared
// after _discoveryQueue, so it goes before the header's hold on the queue does.
HeaderMenuItemViewController::~HeaderMenuItemViewController() = default;

QWidget* HeaderMenuItemViewController::loadView()
{
    auto* view = new CustomView();
    view->setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(5);
    _labelTextField = new QLabel(view);
    _labelTextField->setObjectName(QStringLiteral("labelTextField"));
    // An ignored width hint keeps a long title from widening the popover.
    _labelTextField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _labelTextField->setTextInteractionFlags(Qt::NoTextInteraction);
    // Presses on the title fall through to the header view, so the window can be dragged by it
    // too.
    _labelTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    _searchField = new NoFocusSearchField(view);
    _searchField->setObjectName(QStringLiteral("searchField"));
    _searchField->setFixedHeight(20);
    _searchField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _cancelImageView = makeIcon(view, "cancelImageView", "HeaderCancel");
    _searchImageView = makeIcon(view, "searchImageView", "HeaderSearch");
    _closeImageView = makeIcon(view, "closeImageView", "HeaderClose");
    _dotsImageView = makeIcon(view, "dotsImageView", "HeaderDots");
    layout->addWidget(_labelTextField, 1);
    layout->addWidget(_searchField, 1);
    layout->addWidget(_cancelImageView);
    layout->addWidget(_searchImageView);
    layout->addWidget(_closeImageView);
    layout->addWidget(_dotsImageView);
    return view;
}

void HeaderMenuItemViewController::viewDidLoad()
{
    _cancelImageView->hide();
    _searchImageView->hide();
    setCloseIconHidden(true);
    _searchField->show();
    _labelTextField->hide();
    setCode(0);

    _labelTextField->setFont(font("Roboto-Light"));
    _searchField->setFont(font("Roboto-Light", kSmallSystemFontSize));
    _searchImageView->setToolTip(localized("MAINMENU_HINT_SEARCH"));
    _closeImageView->setToolTip(localized("MAINMENU_HINT_CLOSETOOLBAR"));
    _labelTextField->setToolTip(localized("MAINMENU_HINT_PASSCODE"));

    // The focus timer hands the keyboard to this icon, which therefore has to accept focus.
    _dotsImageView->setFocusPolicy(Qt::StrongFocus);
    _dotsImageView->setAction([this](CustomImageView* sender) { sendAction("dots", sender); });
    _searchImageView->setAction([this](CustomImageView* sender) { sendAction("search", sender); });
    _closeImageView->setAction([this](CustomImageView* sender) { sendAction("close", sender); });
    // Cancel is handled here and has its own callback; unlike the other three icons it does not go
    // through the action.
    _cancelImageView->setAction([this](CustomImageView*) { cancelAction(); });

    QPalette p = _searchField->palette();
    p.setColor(QPalette::Base, QColor::fromRgbF(0.808, 0.808, 0.808));
    p.setColor(QPalette::Text, colors::black());
    _searchField->setPalette(p);
    _searchField->setPlaceholderText(QString());
    // Without tracking, moves arrive only while a button is held, and the focus timer would not
    // start on mere hovering.
    _searchField->setMouseTracking(true);
    _searchField->installEventFilter(this);
    // textEdited reports the user's edits only. Texts set by code do not come through here, so
    // such code updates _lastText or calls the handler itself.
    connect(_searchField, &QLineEdit::textEdited, this, [this](const QString& text) { controlTextDidChange(text); });
    connect(_searchField, &QLineEdit::returnPressed, this, [this] { searchFieldAction(); });

    view()->installEventFilter(this);
}

void HeaderMenuItemViewController::sendAction(const char* name, CustomImageView* sender)
{
    if (!_action) return;
    // The frame is in global screen coordinates, with the icon's top left corner as origin.
    const QRect frame(sender->mapToGlobal(QPoint(0, 0)), sender->size());
    const std::string senderName = sender->objectName().toStdString();
    // Calls a copy, so the receiver may set another action without destroying the function that is
    // running.
    auto action = _action;
    action({{"action", name},
            {"view", senderName},
            {"sender", senderName},
            {"frame", {frame.x(), frame.y(), frame.width(), frame.height()}}});
}

void HeaderMenuItemViewController::dotsAction() { sendAction("dots", _dotsImageView); }
void HeaderMenuItemViewController::searchAction() { sendAction("search", _searchImageView); }
void HeaderMenuItemViewController::closeAction() { sendAction("close", _closeImageView); }

void HeaderMenuItemViewController::setTitle(const std::optional<QString>& title)
{
    if (!title) return;
    _title = title;
    renderLabel();
}

void HeaderMenuItemViewController::setCode(int code)
{
    _code = code;
    renderLabel();
}

void HeaderMenuItemViewController::setTitleAndCode(const QString& title, int code)
{
    _code = code;
    _title = title;
    renderLabel();
}

void HeaderMenuItemViewController::renderLabel()
{
    view();
    // The code reaches the user through the title; the order of the two setters does not matter.
    QString text = _title.value_or(QString());
    // Four digits are the minimum width: 42 becomes "0042", while 12345 is shown whole. Without a
    // title the text still begins with the blank.
    if (_code != 0) text += QStringLiteral(" ") + QStringLiteral("%1").arg(_code, 4, 10, QLatin1Char('0'));
    _labelTextField->setText(text);
}

QString HeaderMenuItemViewController::labelText() const { return _labelTextField ? _labelTextField->text() : QString(); }

void HeaderMenuItemViewController::setSearchFieldHidden(bool hidden)
{
    view();
    if (hidden) {
        // clear() does not emit textEdited, so _lastText is reset by hand; otherwise the next
        // first letter would not count as a new start. Discovery is not steered here.
        _searchField->clear();
        _lastText.clear();
    }
    _searchField->setHidden(hidden);
    // The title takes the field's place.
    _labelTextField->setVisible(hidden);
}

// isHidden() tells whether the field itself was hidden, so the answer holds even while the popover
// is not on screen.
bool HeaderMenuItemViewController::isSearchFieldHidden() const { return _searchField && _searchField->isHidden(); }

void HeaderMenuItemViewController::setSearchIconHidden(bool)
{
    view();
    _searchImageView->hide();
}

void HeaderMenuItemViewController::setCancelIconHidden(bool hidden)
{
    view();
    _cancelImageView->setHidden(hidden);
}

bool HeaderMenuItemViewController::isCancelIconHidden() const { return _cancelImageView && _cancelImageView->isHidden(); }

void HeaderMenuItemViewController::setCloseIconHidden(bool hidden)
{
    view();
    _closeImageView->setHidden(hidden);
}

bool HeaderMenuItemViewController::isCloseIconHidden() const { return _closeImageView && _closeImageView->isHidden(); }

bool HeaderMenuItemViewController::isValidIPv4Address(const QString& text)
{
    // Only dotted IPv4 switches discovery to one address; an IPv6 text with an embedded IPv4
    // part is no such address.
    return !text.contains(u':') && NetworkHelper::isValidIpAddress(text.toStdString());
}

QString HeaderMenuItemViewController::hubFilterFor(const QString& text)
{
    if (isValidIPv4Address(text)) return QStringLiteral("*");
    if (text.contains(u'.')) return QStringLiteral("#");
    return text;
}

QString HeaderMenuItemViewController::getHubFilter() const
{
    return hubFilterFor(_searchField ? _searchField->text() : QString());
}

void HeaderMenuItemViewController::typeSearchText(const QString& text)
{
    view();
    _searchField->setText(text);
    // setText() does not emit textEdited, so the change handling is called directly.
    controlTextDidChange(text);
}

void HeaderMenuItemViewController::controlTextDidChange(const QString& text)
{
    // All three are judged against the previous text, before _lastText is overwritten. From "10."
    // to "10" only lostItsDot is true; from "10." to an empty text both ended and lostItsDot are.
    const bool started = _lastText.isEmpty() && !text.isEmpty();
    const bool ended = !_lastText.isEmpty() && text.isEmpty();
    const bool lostItsDot = _lastText.contains(u'.') && !text.contains(u'.');
    _lastText = text;
    if (started) _cancelImageView->hide();
    if (ended) {
        _cancelImageView->hide();
        // An emptied field refilters at once, without waiting for the discovery step that
        // searchFieldAction() queues below.
        callFilter(false);
    }

    if (text.contains(u'.') || lostItsDot) {
        // An address is searched only when confirmed with Return. Until then discovery goes on as
        // it was, so the rooms it knows stay known should the text lose its dot again; the
        // message line is cleared and the hub list follows the text at once.
        NotificationCenter::defaultCenter().post(notes::SetMessageEvent, nullptr, {{"interval", 0.1}});
        // A text that has just lost its dot goes on, as it is a name again.
        if (text.contains(u'.')) return;
    }
    // A name filters as it is typed.
    searchFieldAction();
}

void HeaderMenuItemViewController::searchFieldAction()
{
    view();
    const QString text = _searchField->text();
    {
        // Put off to a later turn of the main queue, when the field may be gone, hence the guarded
        // pointer. If the whole text is selected by then, the selection is dropped and the cursor
        // put at the end, so the next key does not replace the text.
        QPointer<NoFocusSearchField> field(_searchField);
        dispatch::mainQueue().async([field] {
            if (!field || !field->hasSelectedText() || field->selectedText() != field->text()) return;
            field->deselect();
            field->end(false);
        });
    }

    if (text.contains(u'.')) {
        if (!isValidIPv4Address(text)) {
            // With no follow-up to run, the message below is posted at once and does not wait for
            // the stop.
            steerDiscovery(
                [](HubDiscovery* discovery) {
                    if (discovery && discovery->isRunning()) discovery->stop();
                    return false;
                },
                nullptr);
            NotificationCenter::defaultCenter().post(
                notes::SetMessageEvent, nullptr,
                {{"message", localized("MAINMENU_DISCOVERY_INVALIDIP").toStdString()}, {"interval", 0.1}});
            return;
        }
        const std::string address = text.toStdString();
        steerDiscovery(
            [address](HubDiscovery* discovery) {
                // A running search is stopped first, even one for the same address, so Return
                // always probes afresh. Without a service the step still reports a change and the
                // filter callback runs.
                if (discovery) {
                    if (discovery->isRunning()) discovery->stop();
                    discovery->startOnPort(kDiscoveryPort, address);
                }
                return true;
            },
            [this] { callFilter(true); });
        return;
    }

    steerDiscovery(
        [](HubDiscovery* discovery) {
            // While broadcast discovery runs the hub list follows the text at its next report.
            if (discovery && discovery->isRunning() && !discovery->isSearchingByIP()) return false;
            if (discovery) {
                // Reached when discovery is idle or probing a single address; in both cases it
                // starts again without an address, that is, as a broadcast.
                discovery->stop();
                discovery->startOnPort(kDiscoveryPort);
            }
            return true;
        },
        [this] { callFilter(false); });
}

// The step runs on the queue's thread and must not touch the header, so it captures only values of
// its own. The follow-up may use the header: it runs on the main queue after the check that the
// header is alive, and only if the step returned true.
void HeaderMenuItemViewController::steerDiscovery(std::function<bool(HubDiscovery*)> step, std::function<void()> done)
{
    // Counted on the caller's side, so a step shows as pending before the queue takes it up.
    ++_pendingDiscoverySteps;
    std::weak_ptr<int> alive = _alive;
    // The step keeps its own hold on the service, which setDiscoveryService() may replace in the
    // meantime.
    std::shared_ptr<HubDiscovery> discovery = _discoveryService;
    // The queue travels with its block: should the header go while a start waits, the queue ends
    // on its own thread instead of joining on the main thread.
    std::shared_ptr<dispatch::Queue> queue = _discoveryQueue;
    queue->async([this, queue, alive, discovery, step = std::move(step), done = std::move(done)]() mutable {
        const bool changed = step(discovery.get());
        // A header that went meanwhile (the program ending) hears nothing more.
        if (alive.expired()) {
            queue.reset();
            return;
        }
        dispatch::mainQueue().async([this, alive, changed, done = std::move(done)] {
            if (alive.expired()) return;
            // Lowered before the follow-up runs, so the callback does not see its own step as
            // pending. Steps that change nothing are counted down here too.
            --_pendingDiscoverySteps;
            if (changed && done) done();
        });
        queue.reset();
    });
}

void HeaderMenuItemViewController::callFilter(bool isAddressSearch)
{
    if (!_filterCallback) return;
    // A copy is called, so the callback may replace itself through setFilterCallback().
    auto callback = _filterCallback;
    callback(isAddressSearch);
}

void HeaderMenuItemViewController::cancelAction()
{
    view();
    // The field is emptied first because searchFieldAction() reads it: the empty text takes the
    // broadcast branch, which ends a search by address.
    _searchField->clear();
    _lastText.clear();
    searchFieldAction();
    setCancelIconHidden(true);
    setSearchFieldHidden(true);
    // Refilters right away, as the queued step may take long or report no change. If it does
    // restart discovery, the callback comes a second time.
    callFilter(false);
    if (_cancelCallback) {
        auto callback = _cancelCallback;
        callback();
    }
}

bool HeaderMenuItemViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _searchField && event->type() == QEvent::MouseMove) {
        // Each move starts the delay over, so it runs out half a second after the pointer came to
        // rest.
        _searchFieldTimer.start();
    }
    if (watched == view()) {
        QWidget* window = view()->window();
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            _searchFieldTimer.stop();
            // If the header view is itself the top-level window there is no popover around it to
            // move, and no drag begins.
            if (mouse->button() == Qt::LeftButton && window != view()) {
                _dragging = true;
                // The drag keeps both starting points and adds the whole distance each time, so
                // errors do not build up. With the window at (100, 50) and the press at (300, 60),
                // a pointer at (310, 75) puts the window at (110, 65).
                _startOrigin = window->pos();
                _startPoint = mouse->globalPosition().toPoint();
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The top edge follows the pointer, whatever the content's height did meanwhile.
            if (_dragging && (mouse->buttons() & Qt::LeftButton))
                window->move(_startOrigin + (mouse->globalPosition().toPoint() - _startPoint));
            break;
        }
        case QEvent::MouseButtonRelease:
            // The release of any button ends the drag, not just that of the left one.
            _dragging = false;
            break;
        default:
            break;
        }
    }
    // The events handled above are not consumed; the base class decides whether they go further.
    return ViewController::eventFilter(watched, event);
}

}  // namespace tessura::ui

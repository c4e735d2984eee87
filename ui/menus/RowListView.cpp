/*
 * Stacks row views in a fixed-size scroll area and turns mouse events on them into row choices.
 * reloadData does the main work: it grows the pool of items through the factory, has the callbacks
 * configure and measure the shown rows, then fixes the sizes of rows, content and list. The pool
 * can hold more items than _count, the rows in use, and index lookups go by _count. Setters of
 * callbacks and limits only store their value, so a change shows at the next reloadData.
 */
#include "ui/menus/RowListView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tessura::ui {

RowListView::RowListView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    _content = new QWidget();
    _content->setAutoFillBackground(false);
    _layout = new QVBoxLayout(_content);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // The stretch stays last in the layout and takes spare height, so the rows keep to the top.
    _layout->addStretch(1);
    setWidget(_content);
    viewport()->setAutoFillBackground(false);
    setFixedHeight(0);
}

RowListView::~RowListView() = default;

void RowListView::setRowWidth(int width)
{
    _rowWidth = width;
    // Pooled hidden items are resized too. The list's own width, and the room for a scroller
    // beside the rows, follow only at the next reloadData.
    for (CollectionViewItem* item : _items) item->view()->setFixedWidth(width);
}

CollectionViewItem* RowListView::itemAt(int index) const
{
    if (index < 0 || index >= _count || index >= static_cast<int>(_items.size())) return nullptr;
    return _items[static_cast<std::size_t>(index)];
}

void RowListView::reloadData(int count)
{
    _count = std::max(0, count);
    // Only the shortfall is made: with 3 pooled items, a count of 5 adds two, while a count of 2
    // adds none and the third is hidden below.
    while (static_cast<int>(_items.size()) < _count && _factory) {
        CollectionViewItem* item = _factory(this);
        QWidget* view = item->view();
        view->installEventFilter(this);
        // Rows go above the closing stretch.
        _layout->insertWidget(static_cast<int>(_items.size()), view);
        _items.push_back(item);
    }
    // Without a factory the count falls to the items that exist, which keeps later loops over
    // _count inside _items.
    _count = std::min(_count, static_cast<int>(_items.size()));

    // A list that scrolls gives its scroller room beside the rows, so no control of a row (the
    // preferred star) lies under it.
    const bool scrolls = _maxVisibleRows > 0 && _count > _maxVisibleRows;
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int rowWidth = scrolls ? std::max(0, _rowWidth - verticalScrollBar()->sizeHint().width()) : _rowWidth;
    double total = 0.0;
    double visible = 0.0;
    for (int i = 0; i < static_cast<int>(_items.size()); ++i) {
        CollectionViewItem* item = _items[static_cast<std::size_t>(i)];
        QWidget* view = item->view();
        if (i >= _count) {
            view->hide();
            continue;
        }
        if (_configure) _configure(*item, i);
        const double height = _rowHeight ? _rowHeight(i) : 30.0;
        // Negative heights become 0 and 29.5 becomes 30. The sums add these rounded heights, so
        // the content is exactly as high as its rows.
        const int h = static_cast<int>(std::lround(std::max(0.0, height)));
        view->setFixedSize(rowWidth, h);
        view->setVisible(h > 0);
        total += h;
        // The limit goes by index, so rows of height 0 count: a limit of 3 with heights 30, 0, 30,
        // 30 gives a list of 60 over content of 90.
        if (_maxVisibleRows <= 0 || i < _maxVisibleRows) visible += h;
    }
    if (!scrolls) verticalScrollBar()->setValue(0);
    _visibleHeight = visible;
    _content->setFixedHeight(static_cast<int>(total));
    setFixedHeight(static_cast<int>(visible));
    setFixedWidth(_rowWidth);
}

int RowListView::widestFittingWidth() const
{
    int widest = 0;
    for (int i = 0; i < _count; ++i) {
        QWidget* view = _items[static_cast<std::size_t>(i)]->view();
        // Configuring may have changed the row's contents, so its layout is brought up to date
        // before being measured. The hint ignores the view's fixed width and can therefore exceed
        // it.
        if (QLayout* layout = view->layout()) layout->activate();
        widest = std::max(widest, view->layout() ? view->layout()->sizeHint().width() : view->sizeHint().width());
    }
    return widest;
}

int RowListView::indexOfView(QObject* view) const
{
    for (int i = 0; i < _count; ++i)
        if (_items[static_cast<std::size_t>(i)]->view() == view) return i;
    return -1;
}

bool RowListView::eventFilter(QObject* watched, QEvent* event)
{
    // Presses that a control inside the row took (the preferred star, a button) never get here.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double click as this event; treating it as a press lets two
    // quick clicks give two choices.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        _pressedIndex = indexOfView(watched);
        if (_pressedIndex >= 0) return true;
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int pressed = _pressedIndex;
        // Cleared before the tests, so a release of another button also ends the pending click.
        _pressedIndex = -1;
        if (mouse->button() != Qt::LeftButton || pressed < 0) break;
        const int index = indexOfView(watched);
        auto* view = static_cast<QWidget*>(watched);
        // Qt sends the release to the view that took the press even when the pointer has left it,
        // so the position decides whether the click counts.
        if (index != pressed || !view->rect().contains(mouse->position().toPoint())) return true;
        if (_choose) {
            // The action may reload this list; hand it a copy of the handler.
            auto choose = _choose;
            choose(index, *_items[static_cast<std::size_t>(index)]);
        }
        return true;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace tessura::ui

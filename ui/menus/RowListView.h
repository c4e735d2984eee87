#pragma once
// The list of a menu: one row item per shown row, stacked top to bottom at the menu's width.
//
// Items are made on demand and kept: a reload configures the items it needs again and hides the
// rest, so a list that is rebuilt at every discovery report does not make its row views anew. A
// row of height 0 (a hidden row) takes no room. With a row limit, the list shows at most that many
// rows and a vertical scroller only when it holds more; without one it never scrolls.
//
// A click on a row (a press and a release over it that no control inside the row took) is
// reported with the row's index; the list keeps no selection.
//
// Main thread only.

#include "ui/views/CollectionViewItem.h"

#include <QScrollArea>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace tessura::ui {

class RowListView : public QScrollArea {
    Q_OBJECT
public:
    using ItemFactory = std::function<CollectionViewItem*(QObject* owner)>;
    using Configure = std::function<void(CollectionViewItem& item, int index)>;
    using RowHeight = std::function<double(int index)>;
    using Choose = std::function<void(int index, CollectionViewItem& item)>;

    explicit RowListView(QWidget* parent = nullptr);
    ~RowListView() override;

    void setItemFactory(ItemFactory factory) { _factory = std::move(factory); }
    void setConfigure(Configure configure) { _configure = std::move(configure); }
    void setRowHeight(RowHeight rowHeight) { _rowHeight = std::move(rowHeight); }
    void setChooseHandler(Choose choose) { _choose = std::move(choose); }
    // 0: no limit and never a scroller.
    void setMaxVisibleRows(int rows) { _maxVisibleRows = rows; }
    int maxVisibleRows() const { return _maxVisibleRows; }
    void setRowWidth(int width);
    int rowWidth() const { return _rowWidth; }

    // Configures count rows and sizes the list (its height: the visible rows).
    void reloadData(int count);
    int numberOfItems() const { return _count; }
    // The item showing row index, or nullptr.
    CollectionViewItem* itemAt(int index) const;
    // The height the shown rows take, at most the row limit's worth.
    double visibleHeight() const { return _visibleHeight; }
    bool isVerticalScrollerShown() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    // The widest fitting width among the shown rows.
    int widestFittingWidth() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int indexOfView(QObject* view) const;

    ItemFactory _factory;
    Configure _configure;
    RowHeight _rowHeight;
    Choose _choose;
    int _maxVisibleRows = 0;
    int _rowWidth = 207;
    int _count = 0;
    double _visibleHeight = 0.0;
    QWidget* _content = nullptr;
    QVBoxLayout* _layout = nullptr;
    std::vector<CollectionViewItem*> _items;
    int _pressedIndex = -1;
};

}  // namespace tessura::ui

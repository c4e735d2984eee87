/*
 * Builds a menu row from four labels inside a CustomView and maps the setters onto label texts and
 * column widths. The labels are null until loadView has run, so the setters call view() first,
 * while the const getters test for null instead. viewDidLoad records the full column widths and
 * puts the row in its default state. After that, a change of title or column width ends in
 * relayout(), and viewWillAppear applies the stored check and shortcut state again.
 */
#include "ui/views/DefaultMenuItemViewItem.h"

#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

namespace tessura::ui {

namespace {

constexpr double kMeasuringInset = 2.0;  // a text field's own inset on either side of its text
const QString kCheckMark = QStringLiteral("\u2713");
const QString kSubmenuArrow = QStringLiteral("\u25B8");

QLabel* makeLabel(QWidget* parent, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    label->setFont(font("Roboto-Light"));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Clicks and the hover belong to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

DefaultMenuItemViewItem::DefaultMenuItemViewItem(QObject* parent) : CollectionViewItem(parent) {}

QWidget* DefaultMenuItemViewItem::loadView()
{
    auto* row = new CustomView();
    auto* layout = new QHBoxLayout(row);
    // The right inset keeps the widest title (which sets the menu's width) off the edge.
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(0);
    checkedTextField = makeLabel(row, Qt::AlignHCenter);
    checkedTextField->setText(kCheckMark);
    labelTextField = makeLabel(row, Qt::AlignLeft);
    // The title takes whatever width the fixed columns leave over.
    labelTextField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rightPointer = makeLabel(row, Qt::AlignHCenter);
    rightPointer->setText(kSubmenuArrow);
    shortcutLabel = makeLabel(row, Qt::AlignRight);
    layout->addWidget(checkedTextField);
    layout->addWidget(labelTextField);
    layout->addWidget(rightPointer);
    layout->addWidget(shortcutLabel);
    setColumnWidth(checkedTextField, kCheckColumnWidth);
    setColumnWidth(rightPointer, kArrowColumnWidth);
    return row;
}

void DefaultMenuItemViewItem::viewDidLoad()
{
    // setFixedWidth in loadView also set the maximum width, so these read 22 and 16. They must be
    // taken before the setters below shrink the columns: read afterwards, they would give 8 and 0,
    // and neither column could open to its full width again.
    _checkedTextFieldWidth = checkedTextField->maximumWidth();
    _pointerTextFieldWidth = rightPointer->maximumWidth();
    _showState = false;
    _isChecked = false;
    _shortcut.clear();
    _checkable = true;
    setTextMargin(0.0);
    if (auto* custom = qobject_cast<CustomView*>(view())) custom->setHighlightFromMouseLocation(true);
    setShowState(false);
    setChecked(false);
    setSubmenu(false);
    setShortcut(QString());
}

void DefaultMenuItemViewItem::viewWillAppear()
{
    // Applying the stored value again also brings a _checkable changed in the meantime into the
    // column's width, since setCheckable itself does not resize anything.
    setShowState(_showState);
    setChecked(_isChecked);
    setShortcut(_shortcut);
}

void DefaultMenuItemViewItem::setColumnWidth(QLabel* column, double width)
{
    // Rounding up keeps a fractional text width from being clipped: 34.2 becomes 35. A column of
    // width 0 is hidden as well, which takes it out of the layout.
    const int w = static_cast<int>(std::ceil(width));
    column->setFixedWidth(w);
    column->setVisible(w > 0);
}

void DefaultMenuItemViewItem::relayout()
{
    view()->updateGeometry();
    if (auto* layout = view()->layout()) layout->invalidate();
}

void DefaultMenuItemViewItem::setTitle(const std::optional<QString>& title)
{
    if (!title) return;
    view();
    // The format is set on each call because a reused row may have held rich text. As plain text,
    // a title such as "a <b> c" shows its angle brackets.
    labelTextField->setTextFormat(Qt::PlainText);
    labelTextField->setText(*title);
    relayout();
}

void DefaultMenuItemViewItem::setAttributedTitle(const std::optional<QString>& title)
{
    if (!title) return;
    view();
    labelTextField->setTextFormat(Qt::RichText);
    labelTextField->setText(*title);
    relayout();
}

void DefaultMenuItemViewItem::setTitleFont(const QFont& titleFont)
{
    view();
    // An unchanged font returns early and spares the row a new layout pass.
    if (labelTextField->font() == titleFont) return;
    labelTextField->setFont(titleFont);
    relayout();
}

QFont DefaultMenuItemViewItem::titleFont() const { return labelTextField ? labelTextField->font() : QFont(); }

void DefaultMenuItemViewItem::setShowState(bool showState)
{
    view();
    _showState = showState;
    // A row showing state gets the full 22, a checkable one without it gets 8, and any other gets
    // 0 and loses the column. Whether the row is checked plays no part.
    setColumnWidth(checkedTextField, showState ? _checkedTextFieldWidth : (_checkable ? kCheckableGap : 0.0));
    relayout();
}

void DefaultMenuItemViewItem::setChecked(bool checked)
{
    view();
    _isChecked = checked;
    // The column keeps its width; only the mark comes and goes.
    checkedTextField->setText(checked ? kCheckMark : QString());
}

void DefaultMenuItemViewItem::setSubmenu(bool hasSubmenu)
{
    view();
    _hasSubmenu = hasSubmenu;
    setColumnWidth(rightPointer, hasSubmenu ? _pointerTextFieldWidth : 0.0);
    relayout();
}

void DefaultMenuItemViewItem::setShortcut(const QString& shortcut)
{
    view();
    _shortcut = shortcut;
    shortcutLabel->setText(shortcut);
    // An empty shortcut leaves the width at 0, which hides the label. Otherwise the inset counts
    // once for each side: a text 30.2 wide asks for 34.2 and gets 35 pixels.
    double width = 0.0;
    if (!shortcut.isEmpty())
        width = QFontMetricsF(shortcutLabel->font()).horizontalAdvance(shortcut) + 2 * kMeasuringInset;
    setColumnWidth(shortcutLabel, width);
    relayout();
}

void DefaultMenuItemViewItem::setCheckable(bool checkable)
{
    // Loading the view sets a row up as checkable: load it first, or a row configured right after
    // it was made would lose the value at its first column setter.
    view();
    _checkable = checkable;
}

void DefaultMenuItemViewItem::setTextMargin(double margin)
{
    view();
    const int m = static_cast<int>(std::lround(margin));
    labelTextField->setContentsMargins(m, 0, m, 0);
    relayout();
}

QString DefaultMenuItemViewItem::titleText() const { return labelTextField ? labelTextField->text() : QString(); }
// This tells whether the mark's text is set, not whether its column is open; checkColumnWidth()
// answers that.
bool DefaultMenuItemViewItem::isCheckMarkShown() const { return checkedTextField && !checkedTextField->text().isEmpty(); }

// isVisibleTo asks whether the column would show if the row did, so the widths are right even
// before the row is on screen, when isVisible() would be false. The maximum width is the column's
// width because setColumnWidth fixes it.
static double shownWidth(const QLabel* column)
{
    return column && column->isVisibleTo(column->parentWidget()) ? column->maximumWidth() : 0.0;
}

double DefaultMenuItemViewItem::checkColumnWidth() const { return shownWidth(checkedTextField); }
double DefaultMenuItemViewItem::arrowColumnWidth() const { return shownWidth(rightPointer); }
double DefaultMenuItemViewItem::shortcutColumnWidth() const { return shownWidth(shortcutLabel); }
int DefaultMenuItemViewItem::textMargin() const { return labelTextField ? labelTextField->contentsMargins().left() : 0; }
CustomView* DefaultMenuItemViewItem::customView() { return qobject_cast<CustomView*>(view()); }

}  // namespace tessura::ui

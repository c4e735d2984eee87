#pragma once
// The generic text row of the three-dots submenu, the presenter chooser and the settings sidebar:
// a check-mark column, the title, a submenu-arrow column and a shortcut label. A column that is
// not needed collapses; a row that may carry a check mark keeps a small gap instead, so titles
// of checkable lists line up.

#include "ui/views/CollectionViewItem.h"

#include <QFont>
#include <QString>

#include <optional>

class QLabel;

namespace tessura::ui {

class CustomView;

class DefaultMenuItemViewItem : public CollectionViewItem {
    Q_OBJECT
public:
    // The layout's own widths of the check-mark and arrow columns.
    static constexpr double kCheckColumnWidth = 22.0;
    static constexpr double kArrowColumnWidth = 16.0;
    // What an unchecked row of a checkable list keeps before its title.
    static constexpr double kCheckableGap = 8.0;

    explicit DefaultMenuItemViewItem(QObject* parent = nullptr);

    // Nothing keeps the title that is shown.
    void setTitle(const std::optional<QString>& title);
    // Rich text (HTML); nothing keeps the title that is shown.
    void setAttributedTitle(const std::optional<QString>& title);
    // The title's font ("Roboto-Light" at the system font size unless set).
    void setTitleFont(const QFont& font);
    QFont titleFont() const;
    void setShowState(bool showState);
    void setChecked(bool checked);
    void setSubmenu(bool hasSubmenu);
    void setShortcut(const QString& shortcut);
    void setCheckable(bool checkable);
    void setTextMargin(double margin);

    // What the row shows, for its list and for tests.
    QString titleText() const;
    bool isCheckMarkShown() const;
    double checkColumnWidth() const;
    double arrowColumnWidth() const;
    double shortcutColumnWidth() const;
    int textMargin() const;
    CustomView* customView();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    static void setColumnWidth(QLabel* column, double width);
    void relayout();

    QLabel* labelTextField = nullptr;
    QLabel* checkedTextField = nullptr;
    QLabel* rightPointer = nullptr;
    QLabel* shortcutLabel = nullptr;

    double _checkedTextFieldWidth = 0.0;
    double _pointerTextFieldWidth = 0.0;
    bool _showState = false;
    bool _isChecked = false;
    bool _hasSubmenu = false;
    bool _checkable = true;
    QString _shortcut;
};

}  // namespace tessura::ui

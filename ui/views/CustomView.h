#pragma once
// The plain view behind every menu row, the header, the code-entry boxes, the message line, the
// banners and the panels: it fills itself with its background colour, or with its highlight
// colour while the mouse is over it, and can round its corners.
//
// Row views reused by a reloaded list lose the enter event of a mouse that is already resting on
// them; with highlightFromMouseLocation set they recover the highlight from where the pointer is
// each time they are drawn (in the active window only). Drawing never clears the highlight: the
// mouse leaving, or clear(), does.

#include <QColor>
#include <QWidget>

namespace tessura::ui {

class CustomView : public QWidget {
    Q_OBJECT
public:
    explicit CustomView(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return _backgroundColor; }
    void setHighlightColor(const QColor& color);
    QColor highlightColor() const { return _highlightColor; }

    // Drops the highlight at once (menus call it before they set a reused row's colours).
    void clear();
    bool isHighlighted() const { return _highlight; }

    void setCornerRadius(double radius);
    double cornerRadius() const { return _cornerRadius; }
    void setHighlightFromMouseLocation(bool on) { _highlightFromMouseLocation = on; }
    bool highlightFromMouseLocation() const { return _highlightFromMouseLocation; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor _backgroundColor;
    QColor _highlightColor;
    bool _highlight = false;
    bool _highlightFromMouseLocation = false;
    double _cornerRadius = 0.0;
};

}  // namespace tessura::ui

#pragma once
// The client's flat push button: a grey face with a black title, black with a white title while
// the mouse is over it or while it is the window's default button (Return presses it). A
// disabled button keeps the grey face. It is 40 pixels wider than its title needs.

#include <QColor>
#include <QPushButton>

namespace tessura::ui {

// The drawing decisions of the flat button, apart from the widget.
struct CustomButtonCell {
    bool mouseOver = false;
    bool isDefault = false;
    bool enabled = true;

    QColor backgroundColor() const;
    QColor titleColor() const;
};

class CustomButton : public QPushButton {
    Q_OBJECT
public:
    explicit CustomButton(QWidget* parent = nullptr);
    explicit CustomButton(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title) { setText(title); }
    QString title() const { return text(); }

    CustomButtonCell cell() const { return CustomButtonCell{_mouseOver, isDefault(), isEnabled()}; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _mouseOver = false;
};

}  // namespace tessura::ui

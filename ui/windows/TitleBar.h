#pragma once
// The slim title bar that the client's window contents draw themselves (22 high): the caption in
// the middle and the client's icon just left of it. Its height is its owner's to set (0 hides it
// while the window is in full screen). Main thread.

#include <QColor>
#include <QWidget>

class QLabel;

namespace tessura::ui {

class ImageView;

class TitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 22.0;

    explicit TitleBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setTextColor(const QColor& color);
    QLabel* textField() const { return _text; }

    // Where the icon's centre sits, from the middle of the bar: half the caption's fitting width
    // and 10 more to its left.
    double iconCenter() const { return _iconCenter; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QLabel* _text = nullptr;
    ImageView* _icon = nullptr;
    double _iconCenter = -10.0;
};

}  // namespace tessura::ui

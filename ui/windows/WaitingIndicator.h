#pragma once
// The spinning start-up indicator shown over a picture that is on its way. Hidden while stopped.
// Main thread.

#include <QTimer>
#include <QWidget>

namespace tessura::ui {

class WaitingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit WaitingIndicator(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return _timer.isActive(); }

    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer _timer;
    int _angle = 0;
};

}  // namespace tessura::ui

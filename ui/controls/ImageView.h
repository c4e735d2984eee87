#pragma once
// Image views of the client's layouts.
//
// ImageView shows a named picture scaled into its bounds and can carry a click recogniser; while
// it does, the pointer over it is the pointing hand, so clickable pictures (the preferred star of
// a hub row) look clickable. CustomImageView is the icon button of the header: on mouse up it
// calls its action with itself, and does nothing without one.

#include <QIcon>
#include <QWidget>

#include <functional>

namespace tessura::ui {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // A picture of the resources by name; the name is kept so that callers can ask which
    // picture is showing.
    void setImageName(const QString& name);
    QString imageName() const { return _imageName; }
    void setImage(const QIcon& image);
    QIcon image() const { return _image; }

    // The click recogniser: called with the click's position in window coordinates once the
    // left button is released over the view after it was pressed there.
    using ClickHandler = std::function<void(const QPointF& windowPosition)>;
    void setClickHandler(ClickHandler handler);
    bool hasClickHandler() const { return static_cast<bool>(_clickHandler); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _imageName;
    QIcon _image;
    ClickHandler _clickHandler;
    bool _pressedInside = false;
};

class CustomImageView : public ImageView {
    Q_OBJECT
public:
    using Action = std::function<void(CustomImageView* sender)>;
    explicit CustomImageView(QWidget* parent = nullptr) : ImageView(parent) {}

    void setAction(Action action) { _action = std::move(action); }
    bool hasAction() const { return static_cast<bool>(_action); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Action _action;
};

}  // namespace tessura::ui

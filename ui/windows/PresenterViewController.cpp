#include "ui/windows/PresenterViewController.h"

#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/windows/TitleBar.h"
#include "ui/windows/WaitingIndicator.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>

namespace tessura::ui {

namespace {

// The text over the picture sits on a dark rounded plate, so it reads over any picture; with no
// text there is no plate either.
class OverlayLabel : public QLabel {
public:
    explicit OverlayLabel(QWidget* parent) : QLabel(parent) { setContentsMargins(14, 8, 14, 8); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (text().isEmpty()) return;
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 170));
            painter.drawRoundedRect(QRectF(rect()), 6.0, 6.0);
        }
        QLabel::paintEvent(event);
    }
};

}  // namespace

PresenterViewController::PresenterViewController(QObject* parent) : KeyListenerViewController(parent) {}

QWidget* PresenterViewController::loadView()
{
    auto* root = new CustomView();
    root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    _titleBar = new TitleBar(root);
    _area = new LetterboxView(root);
    _contentView = new surface::VideoSurfaceWidget();
    _area->setContentView(_contentView);

    // The text and the indicator float over the middle of the picture's area; made after the
    // content view, they are drawn above it.
    _contentTextField = new OverlayLabel(_area);
    _contentTextField->setAlignment(Qt::AlignCenter);
    _contentTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    _progressIndicator = new WaitingIndicator(_area);
    auto* overlay = new QGridLayout(_area);
    overlay->setContentsMargins(16, 16, 16, 16);
    overlay->addWidget(_contentTextField, 0, 0, Qt::AlignCenter);
    overlay->addWidget(_progressIndicator, 0, 0, Qt::AlignCenter);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_titleBar);
    layout->addWidget(_area, 1);
    return root;
}

void PresenterViewController::viewDidLoad()
{
    if (auto* root = qobject_cast<CustomView*>(view())) {
        root->setBackgroundColor(colors::black());
        root->setHighlightColor(colors::black());
    }
    // The window is dark: light texts.
    _titleBar->setTextColor(grey255(229));
    _titleBar->setTitle(QString());
    _contentTextField->setFont(ui::font("Roboto-Light"));
    QPalette p = _contentTextField->palette();
    p.setColor(QPalette::WindowText, colors::white());
    _contentTextField->setPalette(p);
    _contentTextField->clear();
    _titleBar->setFixedHeight(static_cast<int>(_titleBarConstant.load()));
}

surface::VideoSurfaceWidget* PresenterViewController::contentView()
{
    view();
    return _contentView;
}

QString PresenterViewController::caption() { return titleBar()->title(); }

void PresenterViewController::onMain(std::function<void()> block)
{
    if (QThread::currentThread() == thread()) {
        block();
        return;
    }
    // Queued with this controller as the context: a controller gone by then drops the block.
    QMetaObject::invokeMethod(this, std::move(block), Qt::QueuedConnection);
}

void PresenterViewController::setCaption(const QString& caption)
{
    onMain([this, caption] { titleBar()->setTitle(caption); });
}

void PresenterViewController::hideTitleBar(bool hidden)
{
    onMain([this, hidden] {
        _titleBarConstant = hidden ? 0.0 : kTitleBarHeight;
        titleBar()->setFixedHeight(static_cast<int>(_titleBarConstant.load()));
        // The bar takes no room while hidden, and its caption must not show over the picture.
        _titleBar->setVisible(!hidden);
    });
}

void PresenterViewController::setWidth(double width, double height)
{
    {
        std::lock_guard lock(_sizeLock);
        _width = width;
        _height = height;
    }
    // The newest size is read when the block runs, so sizes from several threads end with the
    // last one given.
    onMain([this] { applySize(); });
}

void PresenterViewController::applySize()
{
    double w, h;
    {
        std::lock_guard lock(_sizeLock);
        w = _width;
        h = _height;
    }
    view();
    _area->setVideoSize(w, h);
}

void PresenterViewController::startWaitingIndicator()
{
    onMain([this] { progressIndicator()->startAnimation(); });
}

void PresenterViewController::stopWaitingIndicator()
{
    onMain([this] { progressIndicator()->stopAnimation(); });
}

void PresenterViewController::setContentHidden(bool hidden)
{
    onMain([this, hidden] { contentView()->setVisible(!hidden); });
}

}  // namespace tessura::ui

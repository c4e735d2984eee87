#include "ui/windows/FullScreenSupport.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#if __has_include(<xcb/xcb.h>) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#define TESSURA_FULL_SCREEN_ON_X11 1
#endif

namespace tessura::ui {

#ifdef TESSURA_FULL_SCREEN_ON_X11
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit values of a window's property of the given type (empty when it is not set, or the
// window is gone).
std::vector<std::uint32_t> values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<std::uint32_t> result;
    if (property == XCB_ATOM_NONE) return result;
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), &error),
        &std::free);
    std::free(error);
    if (!reply || reply->format != 32 || reply->type != type) return result;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    result.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    return result;
}

// Sees every event of Qt's connection before Qt does. A deletion of a shown window's state becomes
// a new value of it, which Qt reads (and finds empty) as it reads every other. A window that is
// being hidden loses its state too (the manager withdraws it): that is no news of its state, and
// stays as it is.
class DeletedStateFilter : public QAbstractNativeEventFilter {
public:
    void setStateAtom(xcb_atom_t state) { _state = state; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (change->atom != _state || change->state != XCB_PROPERTY_DELETE) return false;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->handle() && window->winId() == change->window && window->isVisible()) {
                change->state = XCB_PROPERTY_NEW_VALUE;
                break;
            }
        }
        return false;
    }

private:
    xcb_atom_t _state = XCB_ATOM_NONE;
};

}  // namespace
#endif

bool desktopHoldsInFullScreen(const QWindow& window)
{
#ifdef TESSURA_FULL_SCREEN_ON_X11
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window.handle()) return false;
    const xcb_atom_t fullScreen = atom(connection, "_NET_WM_STATE_FULLSCREEN");
    const std::vector<std::uint32_t> state =
        values(connection, static_cast<xcb_window_t>(window.winId()), atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM);
    return fullScreen != XCB_ATOM_NONE && std::find(state.begin(), state.end(), fullScreen) != state.end();
#else
    Q_UNUSED(window);
    return false;
#endif
}

void moveFrameTo(QWindow& window, const QPoint& frameTopLeft, const QMargins& frame)
{
#ifdef TESSURA_FULL_SCREEN_ON_X11
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection && window.handle()) {
        const auto id = static_cast<xcb_window_t>(window.winId());
        // The window manager reads the place by the window's gravity (WM_NORMAL_HINTS, its last
        // field; Qt gives its windows north-west gravity, by the frame's corner, or static, by the
        // window's own).
        constexpr std::uint32_t kWinGravityFlag = 1u << 9;
        constexpr std::uint32_t kNorthWest = 1, kStatic = 10;
        const std::vector<std::uint32_t> hints = values(connection, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
        const std::uint32_t gravity = hints.size() >= 18 && (hints[0] & kWinGravityFlag) ? hints[17] : kNorthWest;
        const QPoint point = gravity == kStatic ? frameTopLeft + QPoint(frame.left(), frame.top()) : frameTopLeft;
        const std::int32_t place[] = {point.x(), point.y()};
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        xcb_flush(connection);
        return;
    }
#endif
    window.setFramePosition(frameTopLeft);
    Q_UNUSED(frame);
}

void readDeletedWindowStatesAsEmpty()
{
#ifdef TESSURA_FULL_SCREEN_ON_X11
    static DeletedStateFilter filter;
    static QPointer<QGuiApplication> installedOn;
    if (!qGuiApp || installedOn == qGuiApp) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return;
    filter.setStateAtom(state);
    qGuiApp->installNativeEventFilter(&filter);
    installedOn = qGuiApp;
#endif
}

bool windowManagerDoesFullScreen()
{
#ifdef TESSURA_FULL_SCREEN_ON_X11
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return true;
    // A running manager names its check window on the root, and the check window names itself;
    // what a manager that has ended left on the root does not count.
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> named = values(connection, screen->root, check, XCB_ATOM_WINDOW);
    if (named.empty() || values(connection, named.front(), check, XCB_ATOM_WINDOW) != named) return false;
    const xcb_atom_t fullScreen = atom(connection, "_NET_WM_STATE_FULLSCREEN");
    const std::vector<std::uint32_t> supported =
        values(connection, screen->root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return fullScreen != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), fullScreen) != supported.end();
#else
    return true;
#endif
}

}  // namespace tessura::ui

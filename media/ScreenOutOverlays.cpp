// What screen out draws over the shared picture: the target size it works out for the display, the
// presenter's name label with its bar and logo, the pause picture and the pointer overlay.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "media/ElementProperties.h"
#include "media/SettingValues.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"

namespace tessura::media {

using json = nlohmann::json;

namespace {

constexpr std::uint32_t kScreenOut = VideoSubsystemScreenOut;

// A null result means the type has no overlay; callers then skip moving and showing it, and
// updatePointerMonitors starts no monitor.
const char* pointerOverlayName(long pointerType)
{
    return pointerType == 0 ? "osd_arrow" : pointerType == 1 ? "osd_small_arrow" : nullptr;
}

}  // namespace

void GathryHubController::setScreenDimensions()
{
    json settings = settingsOf(kScreenOut);
    auto id = static_cast<std::uint32_t>(intValue(settingValue(settings, settings::ScreenOutScreenId)));
    std::optional<capture::DisplayInfo> display = capture::displayWithId(id);
    std::optional<capture::DisplayInfo> screen = display ? display : capture::mainDisplay();
    // An unknown id leaves both at 0, which sends computeScreenDimensions down its no-display
    // branch; the main display's scale then only reaches the log.
    double dw = display ? display->width : 0;
    double dh = display ? display->height : 0;
    double b = screen ? screen->backingScale : 1.0;
    auto sizeType = static_cast<SizeType>(intValue(settingValue(settings, settings::SizeType)));
    ScreenDimensions dims = computeScreenDimensions(dw, dh, b, sizeType);

    tlog("[GathryHubController setScreenDimensions] Display width:%lu, Display height:%lu, Backing scale factor:%lf, "
         "Requested width:%d, Requested height:%d, Scaled width:%d, Scaled height:%d, Aspect ratio:%lf, Screen scale "
         "(x,y):%lf,%lf, Screen capture scale:%lf, ",
         static_cast<unsigned long>(dw), static_cast<unsigned long>(dh), b, dims.requested.width,
         dims.requested.height, dims.width, dims.height, dh > 0 ? dw / dh : 0.0, dims.scaleX, dims.scaleY,
         dims.captureScale);

    // Readers may still hold the current layout, so it is copied and replaced as a whole rather
    // than changed in place. The copy keeps the old margins until screenOutFrameSetup computes new
    // ones. prepareScreenOutCapture takes its captureScale from the stored layout, so this has to
    // run before it.
    auto layout = std::make_shared<ScreenOutLayout>(*screenOutLayout());
    layout->selectedScreen = display;
    layout->dims = dims;
    layout->scaleX = dims.scaleX;
    layout->scaleY = dims.scaleY;
    _screenOutLayout.store(std::move(layout));
}

void GathryHubController::setPresenterInfoName()
{
    // Held through the fitting, so a second call reads the name only after the first has stored
    // its result, and an older name cannot overwrite a newer one.
    std::lock_guard fitting(_presenterInfoSetupLock);
    std::shared_ptr<const ScreenOutLayout> layout = screenOutLayout();
    std::string name = textValue(settingValue(settingsOf(kScreenOut), settings::ScreenOutName));
    std::optional<FittedLabel> fitted =
        fitPresenterName(name, layout->dims.width, layout->dims.height, timeouts().nameFitting);
    if (!fitted) return;  // the label keeps its texts
    // Taken just for the assignment, so setOSDInfoForText does not wait while a name is being
    // fitted.
    std::lock_guard lock(_presenterInfoLock);
    _presenterInfo = *fitted;
}

// Recomputes the label, bar, logo and pause positions from the current layout and sets them on the
// pipeline's elements. It has to run again when the text, the target size or the margins change,
// which is why screenOutFrameSetup stores its layout before calling updatePresenterInfo.
void GathryHubController::setOSDInfoForText(bool paused)
{
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (!built) return;
    std::string text;
    int textWidth;
    {
        // Text and width are read under one lock, as the width of another text would put the logo
        // and label off centre.
        std::lock_guard lock(_presenterInfoLock);
        const std::optional<std::string>& chosen = paused ? _presenterInfo.namePaused : _presenterInfo.name;
        text = chosen.value_or("");
        textWidth = paused ? _presenterInfo.namePausedWidth : _presenterInfo.nameWidth;
    }
    std::shared_ptr<const ScreenOutLayout> layout = screenOutLayout();
    const int W = layout->dims.width;
    const int H = layout->dims.height;
    LabelLayout l = computeLabelLayout(W, H, textWidth, layout->margins);

    GstElement* name = built->element("osd_name");
    setNumberProperty(name, "xpos", 0.0);
    setNumberProperty(name, "halignment", 4);  // position
    setNumberProperty(name, "valignment", 1);  // bottom
    setNumberProperty(name, "xpad", 0);
    setNumberProperty(name, "ypad", l.ypad);
    setTextProperty(name, "font-desc", labelFontDescription(H));
    for (const char* flag : {"draw-outline", "shaded-background", "draw-shadow", "auto-resize"})
        setBoolProperty(name, flag, false);
    setLabelText(name, text);
    setNumberProperty(name, "halignment", 4);
    setNumberProperty(name, "deltax", l.deltax);

    GstElement* bar = built->element("osd_name_background");
    setTextProperty(bar, "location", resources::path("OSD/TextBackground", "png"));
    setNumberProperty(bar, "overlay-width", l.barWidth);
    setNumberProperty(bar, "overlay-height", l.barHeight);
    setNumberProperty(bar, "offset-y", l.barY);
    setNumberProperty(bar, "offset-x", l.barX);

    GstElement* logo = built->element("osd_logo");
    setTextProperty(logo, "location", resources::path("OSD/Watermark", "png"));
    setNumberProperty(logo, "offset-x", l.logoX);
    setNumberProperty(logo, "offset-y", l.logoY);
    setNumberProperty(logo, "overlay-height", l.logoSize);
    setNumberProperty(logo, "overlay-width", l.logoSize);

    GstElement* pause = built->element("osd_pause");
    setTextProperty(pause, "location", resources::path("OSD/Pause_1080", "png"));
    setNumberProperty(pause, "offset-x", l.pauseX);
    setNumberProperty(pause, "offset-y", l.pauseY);
    // The picture is only placed here and stays hidden, also when paused is true.
    setNumberProperty(pause, "alpha", 0);
}

void GathryHubController::updatePresenterInfo()
{
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (!built) return;
    // Only a missing or null name hides the label; the text itself is not looked at.
    bool hasName = !settingValue(settingsOf(kScreenOut), settings::ScreenOutName).is_null();
    if (hasName) {
        setOSDInfoForText(false);
        setNumberProperty(built->element("osd_logo"), "alpha", 1.0);
        setNumberProperty(built->element("osd_name_background"), "alpha", 1.0);
    } else {
        setTextProperty(built->element("osd_name"), "text", "");
        setNumberProperty(built->element("osd_logo"), "alpha", 0);
        setNumberProperty(built->element("osd_name_background"), "alpha", 0);
    }
}

void GathryHubController::updatePointerMonitors()
{
    json settings = settingsOf(kScreenOut);
    bool show = boolValue(settingValue(settings, settings::ScreenOutShowPointer));
    long type = intValue(settingValue(settings, settings::ScreenOutPointerType));
    // The old monitor ends first, so a late report from it cannot show an overlay again after both
    // are hidden below.
    removePointerMonitors();
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (built) {
        // Both are hidden because the type may have changed, and the overlay of the former type
        // would otherwise stay on the picture.
        setNumberProperty(built->element("osd_arrow"), "alpha", 0);
        setNumberProperty(built->element("osd_small_arrow"), "alpha", 0);
    }
    const char* overlay = pointerOverlayName(type);
    // Type 2: the desktop's own cursor is part of the captured picture.
    if (!overlay) return;
    // Shown without waiting for the pointer to move; the first report then sets its position and
    // applies the visibility rule.
    if (show && built) setNumberProperty(built->element(overlay), "alpha", 1.0);
    // Also while the pointer is not to be shown: the visibility rule keeps the overlay hidden then.
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    // The controller owns the monitor, so the callback keeps a weak pointer: a shared one would
    // form a cycle and keep both alive.
    auto monitor = capture::PointerMonitor::start([weak](capture::PointerLocation location) {
        if (auto self = weak.lock()) self->pointerMoved(location);
    });
    std::lock_guard lock(_pointerMonitorLock);
    _osdMouseMonitor = std::move(monitor);
}

void GathryHubController::removePointerMonitors()
{
    std::unique_ptr<capture::PointerMonitor> monitor;
    {
        std::lock_guard lock(_pointerMonitorLock);
        // Moving it out leaves the member null, so of two callers only one ends the monitor, and a
        // call without one does nothing.
        monitor = std::move(_osdMouseMonitor);
    }
    // Destroyed outside the lock: ending a monitor waits for its thread.
}

void GathryHubController::pointerMoved(capture::PointerLocation location)
{
    std::shared_ptr<const ScreenOutLayout> layout = screenOutLayout();
    double x = location.x;
    double y = location.y;
    // Without a selected display this stays false, which hides the overlay.
    bool onScreen = false;
    if (layout->selectedScreen) {
        const capture::DisplayInfo& screen = *layout->selectedScreen;
        // The display's origin is taken off to get a position within it. With screen.x = 1440 and
        // a width of 1920, a location of 1500 becomes 60, while 3360 becomes 1920 and counts as
        // off the screen, since the upper bounds are exclusive.
        x -= screen.x;
        y -= screen.y;
        onScreen = x >= 0 && x < screen.width && y >= 0 && y < screen.height;
    }
    long type = intValue(settingValue(settingsOf(kScreenOut), settings::ScreenOutPointerType));
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    // Moved before the visibility is set, so an overlay that comes back appears at the new place
    // and not at its last one.
    if (const char* overlay = pointerOverlayName(type); overlay && built) {
        OverlayPosition position = pointerOverlayPosition(x, y, layout->scaleX, layout->scaleY, layout->margins);
        setNumberProperty(built->element(overlay), "offset-x", position.x);
        setNumberProperty(built->element(overlay), "offset-y", position.y);
    }
    updatePointerVisibilityWithCursorOnScreen(onScreen);
}

void GathryHubController::updatePointerVisibilityWithCursorOnScreen(bool onScreen)
{
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (!built) return;
    json settings = settingsOf(kScreenOut);
    long type = intValue(settingValue(settings, settings::ScreenOutPointerType));
    bool show = boolValue(settingValue(settings, settings::ScreenOutShowPointer));
    // The transition counts as well as the state, so a call made while the pause is still being
    // entered already hides the pointer.
    bool pausing = slot(kScreenOut).transition == VideoSubsystemTransitionToPause ||
                   slot(kScreenOut).state == VideoSubsystemStatePaused;
    bool visible = onScreen && show && !pausing;
    if (const char* overlay = pointerOverlayName(type))
        setNumberProperty(built->element(overlay), "alpha", visible ? 1.0 : 0.0);
    // This covers both overlays whatever the type, as the branch above touches only the current
    // one, and nothing at all for type 2.
    if (!show || pausing) {
        setNumberProperty(built->element("osd_arrow"), "alpha", 0);
        setNumberProperty(built->element("osd_small_arrow"), "alpha", 0);
    }
}

}  // namespace tessura::media

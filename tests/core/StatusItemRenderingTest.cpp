#include "core/StatusItemRendering.h"

#include <gtest/gtest.h>

using namespace tessura;

TEST(StatusItemRendering, IconAndTooltipFollowTheSessionState)
{
    // Tooltip formats take the room label as their one object.
    auto localize = [](const std::string& key) { return key + "[%@]"; };
    struct Case {
        const char* what;
        StatusItemInput input;
        StatusItemState expected;
    };
    // A room code is padded to four digits, so 42 becomes "(0042)", and 0 adds no code. A warning
    // takes precedence over both presenting and idle.
    const std::vector<Case> cases = {
        {"idle", {0, 0, 0, false, "", 0}, {"StatusIconNeutral", "TRAYICON_HINT_RUNNING[]"}},
        {"in session", {1, 0, 2, false, "Sala", 0}, {"StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]"}},
        {"in session with a code", {1, 0, 2, false, "Sala", 42}, {"StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala (0042)]"}},
        {"presenting", {1, 0, 1, false, "Sala", 0}, {"StatusIconOrangeNine", "TRAYICON_HINT_PRESENTING[Sala]"}},
        {"leaving", {0, 1, 1, false, "Sala", 7}, {"StatusIconNeutral", "TRAYICON_HINT_RUNNING[Sala (0007)]"}},
        {"warning while presenting", {1, 0, 1, true, "Sala", 0}, {"StatusIconWarning", "TRAYICON_HINT_ERROR[Sala]"}},
        {"warning while idle", {0, 0, 0, true, "", 0}, {"StatusIconWarning", "TRAYICON_HINT_ERROR[]"}},
    };
    for (const Case& c : cases) {
        StatusItemState state = statusItemFor(c.input, localize);
        EXPECT_EQ(state.image, c.expected.image) << c.what;
        EXPECT_EQ(state.tooltip, c.expected.tooltip) << c.what;
    }
    EXPECT_EQ(roomLabel("Sala", 1234), "Sala (1234)");
}

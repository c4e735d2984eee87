#include "platform/log/Log.h"
#include "platform/resources/Resources.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <mutex>

namespace tessura::resources {

namespace {

// True when the configuration already turns the bold name into Roboto at bold weight: then the
// alias rules are in it (loaded before, or installed system-wide) and loading them again would
// only add duplicate rules.
bool aliasesActive(FcConfig* config)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Roboto-Bold"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcChar8* family = nullptr;
    int weight = -1;
    bool active = FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch &&
                  std::strcmp(reinterpret_cast<const char*>(family), "Roboto") == 0 &&
                  FcPatternGetInteger(pattern, FC_WEIGHT, 0, &weight) == FcResultMatch &&
                  weight == FC_WEIGHT_BOLD;
    FcPatternDestroy(pattern);
    return active;
}

}  // namespace

bool registerFontAliases()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);

    // Initialises fontconfig when nothing has used it yet.
    FcConfig* config = FcConfigGetCurrent();
    if (!config) {
        tlog("[Resources registerFontAliases] fontconfig has no configuration");
        return false;
    }
    if (aliasesActive(config)) return true;

    const std::string file = path("fonts/tessura-fonts", "conf");
    if (file.empty()) {
        tlog("[Resources registerFontAliases] The font alias file is missing");
        return false;
    }
    // Adds the rules to the configuration in use, which Pango's font maps read when they match.
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue) ||
        !aliasesActive(config)) {
        tlog("[Resources registerFontAliases] Could not load %s", file.c_str());
        return false;
    }
    return true;
}

}  // namespace tessura::resources

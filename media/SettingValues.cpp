/*
 * Turns loosely typed JSON settings into plain values. Callers look a key up with settingValue and
 * pass the result to a converter, which maps null to 0, false or an empty text, so a missing key
 * needs no check.
 */
#include "media/SettingValues.h"

#include "platform/text/TextValues.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tessura::media {

long intValue(const nlohmann::json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        // Casting an out-of-range double to long is undefined, and LONG_MAX may round up as a
        // double, hence >= and not >.
        if (d >= static_cast<double>(LONG_MAX)) return LONG_MAX;
        if (d <= static_cast<double>(LONG_MIN)) return LONG_MIN;
        return static_cast<long>(d);
    }
    if (value.is_string()) {
        long long number = text::integerValue(value.get_ref<const std::string&>());
        return static_cast<long>(std::clamp<long long>(number, LONG_MIN, LONG_MAX));
    }
    return 0;
}

bool boolValue(const nlohmann::json& value)
{
    if (value.is_boolean()) return value.get<bool>();
    // Tested before intValue, which would cut 0.5 to 0 and make it false.
    if (value.is_number_float()) return value.get<double>() != 0.0;
    return intValue(value) != 0;
}

const nlohmann::json& settingValue(const nlohmann::json& settings, const char* key)
{
    // Static, so a reference to it stays valid; a found value lives only as long as settings.
    static const nlohmann::json null;
    if (!settings.is_object()) return null;
    auto it = settings.find(key);
    return it == settings.end() ? null : *it;
}

std::string textValue(const nlohmann::json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace tessura::media

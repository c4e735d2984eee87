#pragma once
// Reading stream settings the way the hub's values arrive: numbers as numbers or as text, flags as
// booleans or numbers.

#include <nlohmann/json.hpp>

#include <string>

namespace tessura::media {

// The integer value of a number, a boolean or the leading integer of a text ("2500", " 800kbps");
// 0 for anything else, as a missing value.
long intValue(const nlohmann::json& value);
// True for true, a non-zero number or a text whose integer value is not zero.
bool boolValue(const nlohmann::json& value);

// The value of a key of a settings object, or null when absent (or when settings is no object).
const nlohmann::json& settingValue(const nlohmann::json& settings, const char* key);

// A text value; "" when absent or not text.
std::string textValue(const nlohmann::json& value);

}  // namespace tessura::media

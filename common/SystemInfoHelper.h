#pragma once
// Facts about the running system; the one used is the version comparison of the update check.

#include <optional>
#include <string>

namespace tessura {

class SystemInfoHelper {
public:
    // True when `version` is greater than `isGreatherThan`, both dotted numbers ("2.4.10").
    // Components are compared as whole decimal numbers from the left; a component the second
    // version lacks counts as 0; a position where either component is not a number counts as
    // equal. Equal versions, and a first version that runs out first with equal leading
    // components, give false; so does a missing first version.
    static bool version(const std::optional<std::string>& version, const std::string& isGreatherThan);
};

}  // namespace tessura

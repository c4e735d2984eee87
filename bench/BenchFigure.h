#pragma once
// One figure of a benchmark in the form bench/run collects: a line "BENCH " followed by a JSON
// object {figure, unit, ours, baseline, ratio, target, met}. The benchmark states its own target
// and whether this run met it; bench/run only gathers and tabulates.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace tessura::bench {

struct Figure {
    std::string figure;
    std::string unit;
    double ours = 0;
    std::optional<double> baseline;
    std::string target;  // as a reader says it: "<= 1.5 ms", "<= 1.10 x baseline"; empty: none
    std::optional<bool> met;
};

inline void report(const Figure& f)
{
    nlohmann::json line{{"figure", f.figure}, {"unit", f.unit}, {"ours", f.ours}};
    line["baseline"] = f.baseline ? nlohmann::json(*f.baseline) : nlohmann::json();
    line["ratio"] = f.baseline && *f.baseline != 0 ? nlohmann::json(f.ours / *f.baseline) : nlohmann::json();
    line["target"] = f.target;
    line["met"] = f.met ? nlohmann::json(*f.met) : nlohmann::json();
    std::printf("BENCH %s\n", line.dump().c_str());
    std::fflush(stdout);
}

inline std::string limitText(double limit, const std::string& unit)
{
    char text[64];
    std::snprintf(text, sizeof text, "<= %g %s", limit, unit.c_str());
    return text;
}

// A figure whose target is an absolute bound.
inline void reportAtMost(const std::string& figure, const std::string& unit, double ours,
                         std::optional<double> baseline, double limit)
{
    report({figure, unit, ours, baseline, limitText(limit, unit), ours <= limit});
}

// A figure whose target is a bound on the ratio to the baseline of the same run.
inline void reportRatioAtMost(const std::string& figure, const std::string& unit, double ours, double baseline,
                              double maxRatio)
{
    char text[64];
    std::snprintf(text, sizeof text, "<= %.2f x baseline", maxRatio);
    report({figure, unit, ours, baseline, text, baseline > 0 && ours / baseline <= maxRatio});
}

}  // namespace tessura::bench

#pragma once
// One figure of a benchmark in the form bench/run collects: a line "BENCH " followed by a JSON
// object {figure, unit, ours, baseline, ratio, target, met}, and for a figure measured several
// times the range of each ({ours,baseline,ratio}_range: [lowest, highest]) beside its median.
// The benchmark states its own target and whether this run met it; bench/run only gathers and
// tabulates.

#include "bench/Statistics.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tessura::bench {

struct Figure {
    std::string figure;
    std::string unit;
    double ours = 0;
    std::optional<double> baseline;
    std::string target;  // as a reader says it: "<= 1.5 ms", "<= 1.10 x baseline"; empty: none
    std::optional<bool> met;
};

inline nlohmann::json figureLine(const Figure& f)
{
    nlohmann::json line{{"figure", f.figure}, {"unit", f.unit}, {"ours", f.ours}};
    line["baseline"] = f.baseline ? nlohmann::json(*f.baseline) : nlohmann::json();
    line["ratio"] = f.baseline && *f.baseline != 0 ? nlohmann::json(f.ours / *f.baseline) : nlohmann::json();
    line["target"] = f.target;
    line["met"] = f.met ? nlohmann::json(*f.met) : nlohmann::json();
    return line;
}

inline void printFigure(const nlohmann::json& line)
{
    std::printf("BENCH %s\n", line.dump().c_str());
    std::fflush(stdout);
}

inline void report(const Figure& f) { printFigure(figureLine(f)); }

// Measurements of ours and of the baseline taken in turns, the i-th of each together (so that a
// change of the machine's load falls on both): their medians, and the median of the pairs' own
// ratios, each with its range. No target. Without a baseline: the median of ours and its range.
inline void reportAlternated(const std::string& figure, const std::string& unit, const std::vector<double>& ours,
                             const std::vector<double>& baseline)
{
    const auto range = [](const Spread& s) { return nlohmann::json::array({s.low, s.high}); };
    std::optional<double> baselineMedian;
    if (!baseline.empty()) baselineMedian = spread(baseline).median;
    nlohmann::json line = figureLine({figure, unit, spread(ours).median, baselineMedian, "", std::nullopt});
    line["ours_range"] = range(spread(ours));
    if (baseline.empty()) return printFigure(line);
    line["baseline_range"] = range(spread(baseline));
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < baseline.size(); ++i)
        if (baseline[i] > 0) ratios.push_back(ours[i] / baseline[i]);
    if (!ratios.empty()) {
        line["ratio"] = spread(ratios).median;
        line["ratio_range"] = range(spread(ratios));
    }
    printFigure(line);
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

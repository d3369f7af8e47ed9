// One row of the benchmark table: a figure of Quillet's beside its reference, their ratio and
// the goal for it.
#pragma once

#include <cstdio>
#include <string>

inline std::string Figure(double value, const char *unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

namespace table {
inline void print(const std::string &platform, const std::string &figure,
                  const std::string &quillet, const std::string &reference, double ratio,
                  const char *ratioUnit, const std::string &goal, const char *met) {
    std::printf("| %-9s | %-36s | %11s | %11s | %7.2f %-2s | %11s | %-3s |\n", platform.c_str(),
                figure.c_str(), quillet.c_str(), reference.c_str(), ratio, ratioUnit, goal.c_str(),
                met);
    std::fflush(stdout);
}
} // namespace table

inline void Row(const std::string &platform, const std::string &figure, const std::string &quillet,
                const std::string &reference, double ratio, const char *ratioUnit, double goal) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "<= %5.2f %-2s", goal, ratioUnit);
    table::print(platform, figure, quillet, reference, ratio, ratioUnit, limit,
                 ratio <= goal ? "yes" : "NO");
}

// A figure shown beside a reference for scale only, with no goal of its own.
inline void ScaleRow(const std::string &platform, const std::string &figure,
                     const std::string &quillet, const std::string &reference, double ratio,
                     const char *ratioUnit) {
    table::print(platform, figure, quillet, reference, ratio, ratioUnit, "-", "-");
}

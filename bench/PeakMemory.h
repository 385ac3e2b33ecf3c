#pragma once

#include <fstream>
#include <string>

namespace tessora::bench {

// The process's resident memory in KiB as /proc/self/status reports it: "VmRSS" now,
// "VmHWM" its peak since start or since the last resetPeakResident().
inline double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Starts a new peak at the current resident size (Linux: writing 5 to clear_refs).
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// How far the peak rose above `baseKiB` (a statusKiB("VmRSS") taken before), in MiB.
inline double peakGrowthMiB(double baseKiB) {
    return (statusKiB("VmHWM") - baseKiB) / 1024.0;
}

} // namespace tessora::bench

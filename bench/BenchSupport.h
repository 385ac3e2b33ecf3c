#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

namespace tessora::bench {

// The most memory the process has held so far (since the last resetPeakResident), in MiB.
inline double peakResidentMiB() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
        std::fclose(status);
        if (kib >= 0) return double(kib) / 1024.0;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Starts the peak over from the memory held now, so that a benchmark's preparation does
// not count (Linux; elsewhere the peak keeps counting from the start).
inline void resetPeakResident() {
    malloc_trim(0); // what the preparation freed leaves the process first
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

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

// How far the peak rose above `baseKiB` (a statusKiB("VmRSS") taken after
// resetPeakResident), in MiB.
inline double peakGrowthMiB(double baseKiB) {
    return (statusKiB("VmHWM") - baseKiB) / 1024.0;
}

} // namespace tessora::bench

#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

} // namespace tessora::bench

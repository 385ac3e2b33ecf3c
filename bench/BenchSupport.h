#pragma once

#include <sys/resource.h>

namespace tessora::bench {

// The most memory the process has held so far, in MiB.
inline double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace tessora::bench

/*
 * Reserves bytes from a shared count by compare-and-swap; a failed swap reloads `left`, so the
 * limit is rechecked.
 */
#include "pictures/HeldPictures.h"

namespace tessora {

bool HeldPictureBudget::take(qint64 bytes) {
    qint64 left = left_.load(std::memory_order_relaxed);
    while (bytes <= left)
        if (left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) return true;
    refused_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

} // namespace tessora

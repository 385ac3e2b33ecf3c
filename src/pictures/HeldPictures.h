#pragma once

#include <QtGlobal>

#include <atomic>

namespace tessora {

// The memory the decoded pictures read from one file may hold together: a library's
// thumbnails, a project's tile pictures. A record takes what its picture will hold
// before the picture is decoded and keeps no picture that does not fit; the file's
// reader then says how many it dropped. Safe on any number of threads.
class HeldPictureBudget {
public:
    explicit HeldPictureBudget(qint64 bytes) : left_(bytes) {}
    HeldPictureBudget(const HeldPictureBudget&) = delete;
    HeldPictureBudget& operator=(const HeldPictureBudget&) = delete;

    // Takes `bytes` when that many are left; false otherwise, taking nothing and counting
    // the picture as refused.
    bool take(qint64 bytes);
    // Hands back what was taken for a picture that then did not decode.
    void giveBack(qint64 bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

    qint64 left() const { return left_.load(std::memory_order_relaxed); }
    int refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    std::atomic<qint64> left_;
    std::atomic<int> refused_{0};
};

} // namespace tessora

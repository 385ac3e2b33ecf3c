/*
 * Routes each message to one process-wide sink, or to standard error while that sink is empty. A
 * capture swaps its own sink in and puts the former one back when destroyed, so nested captures
 * must end in reverse order.
 */
#include "platform/Log.h"

#include <cstdio>

namespace tessora {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

} // namespace

void logMessage(const QString& message) {
    LogSink sink;
    {
        // The lock covers only the copy. The sink runs after it is released, so it may log or call
        // setLogSink itself without deadlocking.
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(message);
        return;
    }
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

ScopedLogCapture::ScopedLogCapture() {
    previous_ = setLogSink([this](const QString& message) {
        std::lock_guard lock(mutex_);
        messages_.append(message);
    });
}

ScopedLogCapture::~ScopedLogCapture() {
    setLogSink(std::move(previous_));
}

QStringList ScopedLogCapture::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool ScopedLogCapture::contains(const QString& fragment) const {
    std::lock_guard lock(mutex_);
    for (const QString& m : messages_)
        if (m.contains(fragment)) return true;
    return false;
}

} // namespace tessora

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace tessora {

// The one sink for internal failures. Messages start with the name of the operation
// that failed ("EpegWrapper: invalid path '...' passed"). The default sink writes to
// standard error; tests install their own.
using LogSink = std::function<void(const QString& message)>;

void logMessage(const QString& message);

// Installs a sink (an empty one restores the default) and returns the previous one.
LogSink setLogSink(LogSink sink);

// Collects every message logged while it exists, from any thread.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    QStringList messages() const;
    bool contains(const QString& fragment) const;

private:
    mutable std::mutex mutex_;
    QStringList messages_;
    LogSink previous_;
};

} // namespace tessora

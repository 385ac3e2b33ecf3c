#include "project/ProjectReading.h"

#include "pictures/BitmapConversions.h"
#include "pictures/HeldPictures.h"
#include "pictures/PictureIO.h"
#include "platform/KeyedArchive.h"
#include "platform/RecordContainer.h"
#include "platform/RegularFiles.h"
#include "platform/WorkerPool.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

namespace tessora {

namespace {

// The progress sheet is given a new fraction only when it grew by more than this.
constexpr double kProgressStep = 0.01;
// No canvas side of a real project comes near this; larger ones are damage.
constexpr double kMaxCanvasSide = 1e6;
// Tiles decoded together, and the threads that decode them.
constexpr qint32 kDecodeBatch = 64;
constexpr int kDecodeThreads = 4;
// What the tiles' pictures may hold together. A real project's tiles, each about its own
// size on an 1800-point canvas, hold a small part of it.
constexpr qint64 kMaxProjectHeldPictureBytes = qint64(kPictureDecodeLimitMiB) << 20;

// Reads the fields of a project file in order, checking each against what the file
// really holds; the first problem ends the read with its reason in `error`.
class ProjectReader {
public:
    explicit ProjectReader(QFile& file) : file_(file) {}

    QString error;

    qint64 remaining() const { return file_.size() - file_.pos(); }

    // An int32 that must be there whole; at the very end of the file `atEnd` answers.
    bool readInt32(qint32& value, const QString& what, std::optional<qint32> atEnd = {}) {
        const qint64 left = remaining();
        if (left == 0 && atEnd) {
            value = *atEnd;
            return true;
        }
        if (left < 4) return fail(QStringLiteral("%1 is cut short").arg(what));
        value = readInt32FromHandle(file_);
        return true;
    }

    std::optional<QByteArray> readRecord(const QString& what) {
        const qint64 left = remaining();
        if (left < 4) {
            fail(QStringLiteral("%1 is missing").arg(what));
            return std::nullopt;
        }
        const qint32 length = readInt32FromHandle(file_);
        if (length <= 0) {
            fail(QStringLiteral("%1 has the length %2").arg(what).arg(length));
            return std::nullopt;
        }
        if (length > left - 4) {
            fail(QStringLiteral("%1 claims %2 bytes where %3 remain")
                     .arg(what)
                     .arg(length)
                     .arg(left - 4));
            return std::nullopt;
        }
        std::optional<QByteArray> bytes = readArchivedRecordBytes(file_, length);
        if (!bytes) fail(QStringLiteral("%1 could not be read: %2").arg(what, file_.errorString()));
        return bytes;
    }

    bool fail(const QString& why) {
        error = why;
        return false;
    }

private:
    // The record's bytes after its length field, which was read already.
    static std::optional<QByteArray> readArchivedRecordBytes(QFile& file, qint32 length) {
        try {
            QByteArray bytes = file.read(length);
            if (bytes.size() != length) return std::nullopt;
            return bytes;
        } catch (const std::bad_alloc&) {
            return std::nullopt; // reported as a record that could not be read
        }
    }

    QFile& file_;
};

bool finite(double v) {
    return std::isfinite(v);
}

// Values no project could have written: a frame the window could not take.
bool settingsAreSound(const TSProjectSettings& s) {
    const SizeD size = s.defaultSize;
    const RectD border = s.borderSize;
    return size.width > 0 && size.height > 0 && size.width <= kMaxCanvasSide &&
           size.height <= kMaxCanvasSide && finite(border.x) && finite(border.y) &&
           finite(border.width) && finite(border.height) && finite(s.blendingPercent) &&
           finite(s.correctionPercent) && finite(s.shadowBlurRadius) && finite(s.shadowOffsetX) &&
           finite(s.shadowOffsetY);
}

} // namespace

ProjectReadOutcome readProjectFile(const QString& path, ProjectContents& out, QString& error,
                                   const std::function<bool()>& stop,
                                   const std::function<void(double)>& progress) {
    // Only a regular file: a FIFO would block the reader until something wrote to it.
    QFile file;
    if (QFileInfo(path).isDir() || !openRegularFile(file, path)) {
        error = QFileInfo(path).isDir() ? QStringLiteral("it is a folder")
                                        : QStringLiteral("it is no regular file that can be read");
        return ProjectReadOutcome::Failed;
    }
    ProjectReader reader(file);
    const auto failed = [&] {
        error = reader.error;
        return ProjectReadOutcome::Failed;
    };

    qint32 version = 0; // any version is accepted
    if (!reader.readInt32(version, QStringLiteral("the file"))) return failed();

    const std::optional<QByteArray> settings =
        reader.readRecord(QStringLiteral("the settings record"));
    if (!settings) return failed();
    QString why;
    out.settings = KeyedUnarchiver::unarchiveRoot<TSProjectSettings>(
        *settings, ClassAllowList::of<TSProjectSettings>(), &why);
    if (!out.settings)
        return reader.fail(
                   QStringLiteral("the settings record holds no project settings (%1)").arg(why)),
               failed();
    if (!settingsAreSound(*out.settings))
        return reader.fail(QStringLiteral("the project settings hold impossible values")), failed();

    const std::optional<QByteArray> image =
        reader.readRecord(QStringLiteral("the main-image record"));
    if (!image) return failed();
    if (!KeyedUnarchiver::rootIsNil(*image)) {
        out.mainImageTiff = KeyedUnarchiver::unarchiveRootData(*image);
        if (!out.mainImageTiff)
            return reader.fail(QStringLiteral("the main-image record holds no picture data")),
                   failed();
        QImage decoded = decodePictureData(*out.mainImageTiff,
                                           QStringLiteral("openProjFromPathInThread"), "tiff");
        ArgbBitmap bitmap = decoded.isNull() ? ArgbBitmap() : argbBitmapRep(std::move(decoded));
        if (bitmap.isNull())
            return reader.fail(QStringLiteral("the main image could not be decoded")), failed();
        // Just decoded, it shares its pixels with nothing: no copy is needed (a second one
        // of a large main image would double what opening holds).
        out.mainImage = ImageObject(std::move(bitmap));
    }

    // A project without tiles ends here.
    qint32 count = 0;
    if (!reader.readInt32(count, QStringLiteral("the tile count"), 0)) return failed();
    if (count < 0)
        return reader.fail(QStringLiteral("the tile count %1 is negative").arg(count)), failed();
    // Every record takes at least its 4-byte length.
    if (qint64(count) > reader.remaining() / 4)
        return reader.fail(QStringLiteral("the file claims %1 tiles but can hold at most %2")
                               .arg(count)
                               .arg(reader.remaining() / 4)),
               failed();

    // Records are read in file order and decoded a batch at a time on several threads;
    // each tile keeps its place, so the result does not depend on the threads.
    HeldPictureBudget heldPictures(kMaxProjectHeldPictureBytes);
    ClassAllowList tileClasses;
    tileClasses.allow(QString::fromLatin1(TSLayer::kArchiveClassName),
                      [&heldPictures](KeyedUnarchiver& coder) -> std::unique_ptr<Archivable> {
                          return TSLayer::initWithCoder(coder, &heldPictures);
                      });
    WorkerPool pool(std::clamp(int(std::thread::hardware_concurrency()), 1, kDecodeThreads));
    std::vector<QByteArray> records;
    std::vector<std::unique_ptr<TSLayer>> decoded;
    double lastProgress = 0;
    for (qint32 first = 1; first <= count; first += kDecodeBatch) {
        const qint32 n = std::min(kDecodeBatch, count - first + 1);
        records.clear();
        for (qint32 k = 0; k < n; ++k) {
            std::optional<QByteArray> record =
                reader.readRecord(QStringLiteral("tile %1 of %2").arg(first + k).arg(count));
            if (!record) return failed();
            records.push_back(std::move(*record));
        }
        decoded.clear();
        decoded.resize(size_t(n));
        std::vector<QString> reasons(static_cast<std::size_t>(n));
        pool.run(n, [&](int k) {
            decoded[size_t(k)] = KeyedUnarchiver::unarchiveRoot<TSLayer>(
                records[size_t(k)], tileClasses, &reasons[size_t(k)]);
        });
        for (qint32 k = 0; k < n; ++k) {
            const qint32 i = first + k;
            if (!decoded[size_t(k)])
                return reader.fail(QStringLiteral("tile %1 of %2 holds no tile (%3)")
                                       .arg(i)
                                       .arg(count)
                                       .arg(reasons[size_t(k)])),
                       failed();
            out.tiles.push_back(std::move(decoded[size_t(k)]));
            const double p = double(i) / double(count);
            if (p - lastProgress > kProgressStep) {
                progress(p);
                lastProgress = p;
            }
            if (stop()) return ProjectReadOutcome::Stopped;
        }
    }
    return ProjectReadOutcome::Complete;
}

} // namespace tessora

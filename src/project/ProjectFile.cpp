#include "project/ProjectFile.h"

#include "canvas/TSProgressController.h"
#include "canvas/TSView.h"
#include "pictures/BitmapConversions.h"
#include "pictures/HeldPictures.h"
#include "pictures/PictureIO.h"
#include "platform/Alerts.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Panels.h"
#include "platform/Paths.h"
#include "platform/RecordContainer.h"
#include "platform/RegularFiles.h"
#include "platform/WorkerPool.h"
#include "project/TSProjectSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace tessora {

namespace {

const QString kProjectExtension = QStringLiteral("tsproj");
constexpr qint32 kProjectVersion = 1000;
// No canvas side of a real project comes near this; larger ones are damage.
constexpr double kMaxCanvasSide = 1e6;
// The progress sheet is given a new fraction only when it grew by more than this.
constexpr double kProgressStep = 0.01;
// Tiles decoded together, and the threads that decode them.
constexpr qint32 kDecodeBatch = 64;
constexpr int kDecodeThreads = 4;
// What the tiles' pictures may hold together. A real project's tiles, each about its own
// size on an 1800-point canvas, hold a small part of it.
constexpr qint64 kMaxProjectHeldPictureBytes = qint64(kPictureDecodeLimitMiB) << 20;

QString quoted(const QString& text) {
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

// Everything a project file holds, read before any of it reaches the canvas.
struct ProjectContents {
    std::unique_ptr<TSProjectSettings> settings;
    std::optional<QByteArray> mainImageTiff;
    std::optional<ImageObject> mainImage;
    std::vector<std::unique_ptr<TSLayer>> tiles;
};

enum class ReadOutcome { Complete, Stopped, Failed };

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
        QByteArray bytes = file.read(length);
        if (bytes.size() != length) return std::nullopt;
        return bytes;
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

// Reads the whole file into `out`. `stop` is polled once per tile; `progress` gets the
// share of tiles read.
ReadOutcome readProjectFile(const QString& path, ProjectContents& out, QString& error,
                            const std::function<bool()>& stop,
                            const std::function<void(double)>& progress) {
    // Only a regular file: a FIFO would block the reader until something wrote to it.
    QFile file;
    if (QFileInfo(path).isDir() || !openRegularFile(file, path)) {
        error = QFileInfo(path).isDir() ? QStringLiteral("it is a folder")
                                        : QStringLiteral("it is no regular file that can be read");
        return ReadOutcome::Failed;
    }
    ProjectReader reader(file);
    const auto failed = [&] {
        error = reader.error;
        return ReadOutcome::Failed;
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
            if (stop()) return ReadOutcome::Stopped;
        }
    }
    return ReadOutcome::Complete;
}

} // namespace

ProjectFile::ProjectFile(TSView& canvas, TSProgressController* progress, ProjectWindow* window)
    : canvas_(canvas), progress_(progress), window_(window ? window : &defaultWindow_) {}

ProjectFile::~ProjectFile() {
    if (worker_.joinable()) {
        canvas_.setStopRendering(true);
        waitForOpening();
    }
    join();
}

void ProjectFile::join() {
    if (worker_.joinable()) worker_.join();
}

void ProjectFile::waitForOpening() {
    while (opening_.load()) {
        if (isMainThread() && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    join();
}

// --- Saving ------------------------------------------------------------------------------

bool ProjectFile::saveProject() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Save;
    request.title = QStringLiteral("Save Tessora Project");
    request.allowedExtensions = {kProjectExtension};
    request.canCreateDirectories = true;
    const QString name = canvas_.projectName();
    request.suggestedName =
        name.isEmpty() ? QStringLiteral("New Project") : QFileInfo(name).completeBaseName();
    const PanelResult chosen = runPanel(request);
    if (!chosen.accepted) return false;
    return saveProjToPath(chosen.path());
}

bool ProjectFile::saveChanges() {
    if (!canvas_.projectName().isEmpty()) return saveProjToPath(canvas_.projectName());
    return saveProject();
}

bool ProjectFile::saveProjToPath(const QString& path) {
    const TSProjectSettings settings = TSProjectSettings::of(
        canvas_.drawingSettings(), canvas_.defaultSize(), canvas_.libraryName());

    // The old file is replaced only once the new one is complete.
    QSaveFile file(path);
    bool written = !QFileInfo(path).isDir() && file.open(QIODevice::WriteOnly);
    written =
        written && writeInt32ToHandle(kProjectVersion, file) && writeArchivedRecord(settings, file);
    const LayerList& tiles = canvas_.layers();
    if (written) {
        if (const std::optional<QByteArray>& image = canvas_.backUpImageData()) {
            written = writeArchivedDataRecord(*image, file);
        } else {
            const QByteArray nil = KeyedArchiver::archivedDataWithNilRoot();
            written = writeInt32ToHandle(qint32(nil.size()), file) && file.write(nil) == nil.size();
        }
    }
    if (written && !tiles.empty()) {
        written = tiles.size() <= size_t(std::numeric_limits<qint32>::max()) &&
                  writeInt32ToHandle(qint32(tiles.size()), file);
        for (size_t i = 0; written && i < tiles.size(); ++i)
            written = writeArchivedRecord(*tiles[i], file);
    }
    written = written && file.commit();
    if (!written) {
        const QString reason =
            QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString();
        file.cancelWriting();
        logMessage(QStringLiteral("saveProjToPath: can not write %1: %2").arg(path, reason));
        runAlert(QStringLiteral("Can not save the project"),
                 QStringLiteral("The file %1 could not be written (%2). Any file that was there "
                                "before is left as it was.")
                     .arg(quoted(path), reason));
        return false;
    }

    canvas_.setProjectName(path);
    NotificationCenter& centre = canvas_.notificationCenter();
    centre.postNotification(QStringLiteral("TSProjectLoading"), path, &canvas_);
    centre.postNotification(QStringLiteral("needToDisplayProjectName"), {}, &canvas_);
    centre.postNotification(QStringLiteral("ProjectWasSaved"), {}, &canvas_);
    canvas_.setIsModifyed(false);
    centre.postNotification(QStringLiteral("SinchronizeProjectSavedState"), {}, &canvas_);
    return true;
}

// --- Opening -----------------------------------------------------------------------------

bool ProjectFile::openProject() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Open;
    request.title = QStringLiteral("Open Tessora Project");
    request.allowedExtensions = {kProjectExtension};
    const PanelResult chosen = runPanel(request);
    if (!chosen.accepted) return false;
    return openProjFromPath(resolveAliasPath(chosen.path()));
}

bool ProjectFile::openProjFromPath(const QString& path) {
    const QFileInfo info(path);
    QString refusal;
    if (opening_.load())
        refusal = QStringLiteral("Another project is being opened.");
    else if (path.isEmpty() || !info.exists())
        refusal = QStringLiteral("There is no file at %1.").arg(quoted(path));
    else if (info.isDir())
        refusal = QStringLiteral("%1 is a folder, not a project file.").arg(quoted(path));
    if (!refusal.isEmpty()) {
        logMessage(QStringLiteral("openProjFromPath: %1").arg(refusal));
        runAlert(QStringLiteral("Can not open the project"), refusal);
        return false;
    }
    join(); // the last opening's thread has ended
    canvas_.setProjectFileToOpenInString(path);
    opening_.store(true);
    worker_ = std::thread([this] { openProjFromPathInThread(); });
    return true;
}

void ProjectFile::openProjFromPathInThread() {
    // Ends the opening whatever path the worker leaves by.
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() {
            flag.store(false);
            runOnMainAsync([] {}); // wakes a main thread that waits for the end
        }
    } finished{opening_};

    canvas_.setStopRendering(false);
    QObject* window = nullptr;
    if (!runOnMainSync([&] { window = window_->window(); })) return; // the application is quitting
    if (progress_) progress_->startProgressForWindow(window);
    const auto stopProgress = [&] {
        if (progress_) progress_->stopProgress();
    };

    QString path;
    runOnMainSync([&] { path = canvas_.projectFileToOpenInString(); });
    NotificationCenter& centre = canvas_.notificationCenter();
    const auto post = [&](const char* name, const QVariant& object = {}) {
        centre.postNotification(QString::fromLatin1(name), object, &canvas_);
    };

    if (QFileInfo::exists(path)) {
        const QString title =
            QStringLiteral("Opening %1 project...").arg(QFileInfo(path).completeBaseName());
        if (!runOnMainSync([&] { window_->setWindowTitle(title); })) return;

        ProjectContents contents;
        QString error;
        const ReadOutcome outcome = readProjectFile(
            path, contents, error, [&] { return canvas_.stopRendering(); },
            [&](double p) {
                if (progress_) progress_->setProgressPercent(p);
            });

        if (outcome == ReadOutcome::Failed) {
            logMessage(QStringLiteral("openProjFromPathInThread: %1: %2").arg(path, error));
            stopProgress();
            runOnMainSync([&] {
                runAlert(QStringLiteral("Can not open the project"),
                         QStringLiteral("The file %1 is damaged: %2. The open project was left "
                                        "as it was.")
                             .arg(quoted(QFileInfo(path).fileName()), error));
                post("needToDisplayProjectName"); // the title names the open project again
            });
            return;
        }

        if (outcome == ReadOutcome::Stopped) {
            // A stopped opening discards the project, as the user asked to replace it.
            runOnMainSync([&] {
                canvas_.removeAllLayers();
                canvas_.removeMainImage();
                canvas_.setProjectName(QString());
                window_->setCanvasHidden(false);
                post("ProjectWasSaved");
                canvas_.setIsModifyed(false);
                post("needToDisplayProjectName");
                post("SinchronizeProjectSavedState");
            });
        } else {
            runOnMainSync([&] {
                window_->setCanvasHidden(true);
                canvas_.removeAllLayers();
                const TSProjectSettings& s = *contents.settings;
                canvas_.setDefaultSize(s.defaultSize);
                canvas_.listener().frameSizeChanged(s.defaultSize);
                canvas_.setDrawingSettings(s.drawingSettings(canvas_.drawingSettings()));
                if (s.libraryName)
                    canvas_.openLibFromPath(*s.libraryName, false);
                else
                    canvas_.closeLibrary();
                canvas_.setProjectName(path);
                if (contents.mainImage) {
                    canvas_.setImage(contents.mainImage);
                    // The file's own bytes, so that saving again writes them unchanged.
                    canvas_.setBackUpImageData(contents.mainImageTiff);
                }
                LayerList& layers = canvas_.layers();
                layers.reserve(layers.size() + contents.tiles.size());
                for (std::unique_ptr<TSLayer>& tile : contents.tiles) {
                    tile->setOwnerView(&canvas_);
                    layers.push_back(LayerPtr(std::move(tile)));
                }
                post("TSProjectLoading", path);
                post("SyncronizeTSControls");
                post("needToDisplayProjectName");
                post("ProjectWasSaved");
                canvas_.setIsModifyed(false);
                post("SinchronizeProjectSavedState");
                window_->zoomToFit();
                window_->setCanvasHidden(false);
                // Renews the preview stamp: every tile rebuilds its preview with the
                // canvas's own switches when it is next drawn.
                canvas_.setUseCorrection(s.useCorrection);
            });
        }
    }

    runOnMainSync([&] {
        canvas_.listener().setNeedsDisplay();
        canvas_.listener().displayIfNeeded();
    });
    stopProgress();
}

} // namespace tessora

#include "MainRoad.h"

#include "library/ImageFileListing.h"
#include "library/KVNewLibrary.h"
#include "platform/Panels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace tessora::mainroad {

namespace {

// The builder's save panel, answered with the file named on the command line.
class FixedSavePanel : public Panels {
public:
    explicit FixedSavePanel(QString path) : path_(std::move(path)) {}
    PanelResult runModal(const PanelRequest& request) override {
        if (request.kind != PanelRequest::Kind::Save) return {};
        return PanelResult{true, {path_}, {}};
    }

private:
    QString path_;
};

// Times the build from what the builder shows: the file table arrives when the listing
// is done, the busy bar of the save when the indexing is done, and the saved message
// when the file is written. All three come in synchronous hand-overs, so the worker
// waits for them and the times are the worker's own.
class BuildPhases : public KVNewLibraryListener {
public:
    BuildPhases(const KVNewLibrary& builder, PhaseClock& clock)
        : builder_(builder), clock_(clock) {}

    void filesTableChanged() override {
        if (step_ != Step::Listing) return;
        clock_.finish(QStringLiteral("list"), qint64(builder_.neededFilesArray().size()));
        step_ = Step::Indexing;
        clock_.start();
    }
    void progressChanged() override {
        if (step_ != Step::Indexing || !builder_.libraryCreationProgress().indeterminate) return;
        records_ = qint64(builder_.newLibraryArray().size());
        clock_.finish(QStringLiteral("index"), records_);
        step_ = Step::Saving;
        clock_.start();
    }
    void statusHintChanged() override {
        if (step_ != Step::Saving ||
            !builder_.statusHint().contains(QStringLiteral("was created and saved")))
            return;
        clock_.finish(QStringLiteral("save"), records_);
        step_ = Step::Saved;
    }

    bool saved() const { return step_ == Step::Saved; }
    qint64 records() const { return records_; }

private:
    enum class Step { Listing, Indexing, Saving, Saved };
    const KVNewLibrary& builder_;
    PhaseClock& clock_;
    Step step_ = Step::Listing;
    qint64 records_ = 0;
};

} // namespace

int runIndex(const IndexOptions& o) {
    const QFileInfo folder(o.pictures);
    if (!folder.isDir()) {
        reportFailure(QStringLiteral("there is no folder at %1").arg(o.pictures));
        return 1;
    }
    if (!o.library.endsWith(QStringLiteral(".tslib"), Qt::CaseInsensitive)) {
        reportFailure(QStringLiteral("the library file name %1 must end in .tslib").arg(o.library));
        return 1;
    }
    const QString libraryPath = QFileInfo(o.library).absoluteFilePath();
    if (!QFileInfo(QFileInfo(libraryPath).path()).isDir()) {
        reportFailure(QStringLiteral("there is no folder for the library %1").arg(o.library));
        return 1;
    }

    KVNewLibrary builder;
    builder.setNewThumbSize(o.thumbnail);
    builder.setNewRatioX(o.ratioX);
    builder.setNewRatioY(o.ratioY);
    builder.setNewThumbLayout(o.layout);
    builder.setMarginPcnt(o.margin);
    builder.setNewSamplingX(o.gridW);
    builder.setNewSamplingY(o.gridH);
    builder.setIndexingThreads(o.threads);

    PhaseClock clock;
    BuildPhases phases(builder, clock);
    builder.setListener(&phases);
    clock.start();
    const QString folderPath = folder.absoluteFilePath();
    if (o.subfolders) {
        // An image folder of the builder, which is listed at every depth.
        auto source = std::make_shared<KVLibSourceRec>();
        source->setSourceType(0);
        source->setLibraryPath(folderPath);
        source->setAlbumName(folderPath);
        source->setWithSubfolders(true);
        source->setSelected(true);
        builder.imageFoldersArray().push_back(source);
    } else {
        // Only the folder's own pictures, handed to the builder as single photos.
        walkRegularFiles(folderPath, false, [&](const QString& path, const QString& name) {
            if (pictureFileExtensions().contains(lowerCasePathExtension(name)))
                builder.separateImagesArray().append(path);
        });
        if (builder.separateImagesArray().isEmpty()) {
            reportFailure(QStringLiteral("there are no pictures in %1 (give --subfolders to look "
                                         "below it)")
                              .arg(o.pictures));
            return 1;
        }
    }

    FixedSavePanel panel(libraryPath);
    const ScopedPanels scopedPanel(panel);
    builder.makeNewLibrary();
    serveMainQueueUntil([&] { return !builder.isBuilding(); });
    builder.waitUntilFinished();
    QCoreApplication::processEvents(); // the closing question, queued last

    if (anyFailure()) return 1;
    if (!phases.saved()) {
        reportFailure(
            QStringLiteral("the library %1 was not made: %2").arg(o.library, builder.statusHint()));
        return 1;
    }
    if (builder.neededFilesArray().empty()) {
        reportFailure(QStringLiteral("there are no pictures in %1").arg(o.pictures));
        return 1;
    }
    if (phases.records() == 0) {
        reportFailure(QStringLiteral("none of the %1 picture files in %2 could be read; the "
                                     "library %3 holds no pictures")
                          .arg(builder.neededFilesArray().size())
                          .arg(o.pictures, o.library));
        return 1;
    }
    return 0;
}

} // namespace tessora::mainroad

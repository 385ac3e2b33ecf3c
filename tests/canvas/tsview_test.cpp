/*
 * Exercises the canvas model: its main picture, its layers with their order and selection, its
 * drawing settings and its library. Each test acts on a TSView and then looks at three channels:
 * the view's own state, the calls made to its listener, and the names posted on its notification
 * centre. Setting up a canvas already sets the modified flag and may post, so tests reset both
 * before the action they measure. The layer list runs from the topmost layer at the front to the
 * lowest at the back.
 */
#include "canvas/TSView.h"
#include "library/LibraryFile.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessora;

namespace {

// Stands in for the window around the canvas. The counters keep growing for the life of the
// object, so tests either clear the lists or compare with a count taken beforehand.
struct Recorder : TSViewListener {
    std::vector<RectD> dirty;
    int wholeRedraws = 0;
    int displays = 0;
    std::vector<SizeD> frames;
    QStringList descriptions;
    int cursorResets = 0;
    int libraryChanges = 0;
    std::vector<std::pair<QString, QString>> alerts;
    // What the file panel will answer; left unset it acts as Cancel.
    std::optional<QString> panelAnswer;

    void setNeedsDisplayInRect(const RectD& rect) override { dirty.push_back(rect); }
    void setNeedsDisplay() override { ++wholeRedraws; }
    void displayIfNeeded() override { ++displays; }
    void frameSizeChanged(SizeD size) override { frames.push_back(size); }
    void layerDescriptionChanged(const QString& text) override { descriptions << text; }
    void resetCursorRects() override { ++cursorResets; }
    void libraryDataChanged() override { ++libraryChanges; }
    void showAlert(const QString& m, const QString& i) override { alerts.emplace_back(m, i); }
    std::optional<QString> chooseMainImageFile() override { return panelAnswer; }
};

// A canvas on its own notification centre, with every posted name recorded.
struct Canvas {
    // The centre comes first and the listener before the view because the view keeps the address
    // of both, and members are destroyed in reverse order.
    NotificationCenter centre;
    QStringList posted;
    QList<QVariant> objects;
    std::vector<ObserverToken> tokens;
    Recorder listener;
    TSView view{&centre};

    // The observers capture this, so a Canvas must not be copied or moved.
    Canvas() {
        for (const char* name : {"SinchronizeProjectSavedState", "SourceImageLoading",
                                 "WeLoadedLibrary", "ProjectWasCanged", "needValidateUI"})
            tokens.push_back(observeNotification(centre, QString::fromLatin1(name),
                                                 [this](const Notification& n) {
                                                     posted << n.name;
                                                     // Names and objects are added together, but tests
                                                     // often clear the names alone. After that the
                                                     // indexes no longer match, and the last object is
                                                     // the one to read.
                                                     objects << n.object;
                                                 }));
        view.setListener(&listener);
    }
    int count(const char* name) const { return int(posted.count(QString::fromLatin1(name))); }
};

ImageObject picture(int w, int h, QRgb colour = 0xff336699) {
    ArgbBitmap bitmap = ArgbBitmap::create(w, h);
    bitmap.qImage();
    // The cast is unchecked and relies on the bitmap's paint device being a QImage. Filling
    // through it changes the bitmap's own pixels instead of a copy.
    QImage& image = *static_cast<QImage*>(bitmap.paintDevice());
    image.fill(colour);
    return ImageObject(bitmap);
}

std::vector<RectD> boundsOf(const LayerList& layers) {
    std::vector<RectD> out;
    for (const LayerPtr& l : layers)
        out.push_back(l->bounds());
    return out;
}

std::shared_ptr<KVPicLibRec> record(int n) {
    auto r = std::make_shared<KVPicLibRec>();
    // Filling the scan with n, and naming the picture after it, makes records with different
    // numbers differ in both.
    r->setScanData(QByteArray(144, char(n)));
    r->setPicName(QStringLiteral("/p/%1.jpg").arg(n));
    return r;
}

QString writeLibraryAt(const QString& path, int count, qint32 ax, qint32 ay) {
    LibraryData records;
    for (int i = 0; i < count; ++i)
        records.push_back(record(i));
    // A fatal check cannot be used in a function that returns a value. A failed save is reported
    // here and the test goes on with the path.
    EXPECT_TRUE(saveLibraryToNewName(path, records, ax, ay, 6, 6));
    return path;
}

} // namespace

TEST(TSViewModel, StartingValuesAndPlaceholder) {
    Canvas c;
    TSView& v = c.view;
    EXPECT_EQ(v.defaultSize(), (SizeD{100, 100}));
    EXPECT_EQ(v.borderSize(), (RectD{4, 4, 4, 4}));
    EXPECT_EQ(v.borderColor(), Colour::white());
    EXPECT_TRUE(v.drawBorders());
    EXPECT_FALSE(v.drawShadow());
    EXPECT_EQ(v.shadowBlurRadius(), 6);
    EXPECT_EQ(v.shadowOffsetX(), 1);
    EXPECT_EQ(v.shadowOffsetY(), -1);
    EXPECT_EQ(v.outputScale(), 3);
    EXPECT_EQ(v.outputSectionSize(), (SizeD{100, 100}));
    EXPECT_EQ(v.handleSize(), 3);
    EXPECT_EQ(v.visibleHandleSize(), 3);
    EXPECT_EQ(v.previewTimeStamp(), 0);
    EXPECT_FALSE(v.isModifyed());
    EXPECT_FALSE(v.backUpImageData());
    EXPECT_FALSE(v.libraryData());
    EXPECT_TRUE(v.layers().empty());

    const ArgbBitmap& empty = v.emptyLayerImage().bitmap();
    ASSERT_EQ(empty.size(), QSize(42, 42));
    // Both fills replace the pixels: translucent red over the top fifth, blue below.
    const quint32 red = empty.wordAt(20, 0), blue = empty.wordAt(20, 41);
    EXPECT_EQ(qAlpha(red), 128);
    EXPECT_EQ(qAlpha(blue), 128);
    EXPECT_GT(qRed(red), 100);
    EXPECT_EQ(qBlue(red), 0);
    EXPECT_GT(qBlue(blue), 100);
    EXPECT_EQ(qRed(blue), 0);
    // A fifth of 42 rows is 8.4, so row 7 is wholly red and row 9 wholly blue. Row 8 holds the
    // border and is left out.
    EXPECT_EQ(empty.wordAt(0, 7), red);
    EXPECT_EQ(empty.wordAt(41, 9), blue);
}

TEST(TSViewModel, MainImage) {
    Canvas c;
    // Added before the picture to show that opening one leaves existing layers where they are.
    // Adding sets the modified flag, so it is cleared next.
    const LayerPtr layer = c.view.addLayerAtRect({10, 20, 100, 60}, 0, false);
    c.view.setIsModifyed(false);
    c.posted.clear();

    ASSERT_TRUE(c.view.openMainImage(picture(4000, 3000), QStringLiteral("/pics/main.jpg")));
    // The canvas is always 1800 wide here and the height follows the picture: 1800 * 3000 / 4000
    // is 1350.
    EXPECT_EQ(c.view.defaultSize(), (SizeD{1800, 1350}));
    ASSERT_FALSE(c.listener.frames.empty());
    EXPECT_EQ(c.listener.frames.back(), (SizeD{1800, 1350}));
    EXPECT_EQ(c.posted, QStringList{QStringLiteral("SourceImageLoading")});
    EXPECT_EQ(c.objects.back().toString(), QStringLiteral("/pics/main.jpg"));
    EXPECT_EQ(layer->bounds(), (RectD{10, 20, 100, 60}));
    // Opening a main picture is not counted as an edit, unlike replacing one.
    EXPECT_FALSE(c.view.isModifyed());
    ASSERT_TRUE(c.view.image());
    // Scaling applies to the canvas alone; the picture and its TIFF backup keep their full pixel
    // size.
    EXPECT_EQ(c.view.image()->bitmap().size(), QSize(4000, 3000));
    ASSERT_TRUE(c.view.backUpImageData());
    EXPECT_EQ(QImage::fromData(*c.view.backUpImageData(), "TIFF").size(), QSize(4000, 3000));

    // Nothing to show: an alert, and the canvas as it was.
    for (const std::optional<ImageObject>& bad :
         {std::optional<ImageObject>(), std::optional<ImageObject>(ImageObject())}) {
        c.posted.clear();
        ScopedLogCapture log;
        EXPECT_FALSE(c.view.openMainImage(bad, QStringLiteral("/x")));
        // Size, picture and notifications must all be untouched, so a failed open has to be
        // detected before anything is changed.
        EXPECT_EQ(c.view.defaultSize(), (SizeD{1800, 1350}));
        EXPECT_TRUE(c.view.image());
        EXPECT_TRUE(c.posted.isEmpty());
    }
    // One alert for the absent picture and one for the picture without a bitmap.
    EXPECT_EQ(c.listener.alerts.size(), 2u);

    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.jpg"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    {
        ScopedLogCapture log;
        EXPECT_FALSE(c.view.openMainImage(junk));
        EXPECT_TRUE(log.contains(QStringLiteral("openMainImage: can not open file")));
    }
    EXPECT_EQ(c.listener.alerts.size(), 3u);
    EXPECT_EQ(c.view.defaultSize(), (SizeD{1800, 1350}));

    // A real file goes through the reader.
    const QString png = dir.filePath(QStringLiteral("main.png"));
    ASSERT_TRUE(picture(300, 600).bitmap().qImage().save(png));
    ASSERT_TRUE(c.view.openMainImage(png));
    // Small pictures are scaled up by the same rule: 1800 * 600 / 300 is 3600.
    EXPECT_EQ(c.view.defaultSize(), (SizeD{1800, 3600}));

    c.posted.clear();
    c.objects.clear();
    c.view.removeMainImage();
    // Without a picture the canvas becomes a square of the standard width. Observers hear the same
    // name as for opening, but with an invalid object in place of a path.
    EXPECT_EQ(c.view.defaultSize(), (SizeD{1800, 1800}));
    EXPECT_FALSE(c.view.image());
    EXPECT_FALSE(c.view.backUpImageData());
    EXPECT_EQ(c.posted, QStringList{QStringLiteral("SourceImageLoading")});
    EXPECT_FALSE(c.objects.back().isValid());
}

TEST(TSViewModel, ReplaceMainImageKeepsLayers) {
    Canvas c;
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("new.png"));
    ASSERT_TRUE(picture(400, 200, 0xffff0000).bitmap().qImage().save(png));
    const LayerPtr layer = c.view.addLayerAtRect({0, 0, 100, 100}, 0, false);
    c.view.setIsModifyed(false);

    // The panel answer is still unset, so nothing changes and the project stays unmodified.
    c.view.replaceMainImage(); // Cancel
    EXPECT_FALSE(c.view.image());
    EXPECT_FALSE(c.view.isModifyed());

    c.listener.panelAnswer = png;
    c.posted.clear();
    c.view.replaceMainImage();
    EXPECT_EQ(c.view.defaultSize(), (SizeD{1800, 900}));
    EXPECT_EQ(layer->bounds(), (RectD{0, 0, 100, 100}));
    // The mean colour is optional, so its presence is checked before it is read. It has to be
    // worked out anew when the picture below the layer changes.
    ASSERT_TRUE(layer->backgroundMeanRGBColor());
    // Red now lies under the layer (seen through the placeholder's half alpha).
    EXPECT_GT(layer->backgroundMeanRGBColor()->red(), 100);
    EXPECT_EQ(layer->backgroundMeanRGBColor()->blue(), 0);
    // Replacing counts as an edit: it sets the flag and tells observers once.
    EXPECT_TRUE(c.view.isModifyed());
    EXPECT_EQ(c.count("SinchronizeProjectSavedState"), 1);
}

TEST(TSViewModel, AddSplitDuplicate) {
    Canvas c;
    const LayerPtr layer = c.view.addLayerAtRect({10, 20, 100, 60}, 30, true);
    // A new layer goes on top of the others, at the front of the list.
    EXPECT_EQ(c.view.layers().front(), layer);
    EXPECT_EQ(layer->ownerView(), &c.view);
    EXPECT_FALSE(layer->isNotEmpty());
    EXPECT_EQ(layer->angle(), 30.0f);
    // The source rectangle starts at the origin and takes the layer's size, not its place on the
    // canvas.
    EXPECT_EQ(layer->imageSourceRect(), (RectD{0, 0, 100, 60}));
    EXPECT_TRUE(c.view.isModifyed());
    const LayerPtr top = c.view.addLayerAtRect({500, 500, 10, 10}, 0, false);
    EXPECT_EQ(c.view.layers().front(), top);
    // Adding sets the flag and posts nothing: tools add thousands of layers.
    EXPECT_EQ(c.count("SinchronizeProjectSavedState"), 0);

    // Set before the split so the pieces can be seen to inherit the record number along with the
    // angle.
    layer->setImageLibRecNo(7);
    c.view.setIsModifyed(false);
    c.posted.clear();
    c.listener.dirty.clear();
    c.view.splitLayer(layer);
    // The four quarters of 50 by 30 take the place of the old layer in the list, so the layer
    // above it stays on top.
    EXPECT_EQ(boundsOf(c.view.layers()), (std::vector<RectD>{{500, 500, 10, 10},
                                                             {10, 20, 50, 30},
                                                             {60, 20, 50, 30},
                                                             {10, 50, 50, 30},
                                                             {60, 50, 50, 30}}));
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(c.view.layers()[i]->ownerView(), &c.view);
        EXPECT_EQ(c.view.layers()[i]->angle(), 30.0f);
        EXPECT_EQ(c.view.layers()[i]->imageLibRecNo(), 7);
        EXPECT_FALSE(c.view.layers()[i]->selected());
    }
    // The old area is redrawn at once; the edit is not lost on quitting.
    TSLayer before;
    // Rebuilds the layer as it was before the split, because the redraw area depends on its former
    // bounds and angle.
    before.setBounds({10, 20, 100, 60});
    before.setAngle(30);
    ASSERT_EQ(c.listener.dirty.size(), 1u);
    EXPECT_EQ(c.listener.dirty[0], c.view.oneLayerRedrawRect(before));
    EXPECT_EQ(c.listener.displays, 1);
    EXPECT_TRUE(c.view.isModifyed());
    EXPECT_EQ(c.count("SinchronizeProjectSavedState"), 1);

    c.view.setIsModifyed(false);
    c.posted.clear();
    c.view.duplicateLayer(top);
    ASSERT_EQ(c.view.layers().size(), 6u);
    // A duplicate goes to the bottom of the list, whereas a new layer goes to the top. It has the
    // same bounds but is an object of its own.
    EXPECT_EQ(c.view.layers().back()->bounds(), top->bounds());
    EXPECT_NE(c.view.layers().back(), top);
    EXPECT_EQ(c.view.layers().back()->ownerView(), &c.view);
    // This counter was not cleared after the split, so the value is one for each of the two
    // operations.
    EXPECT_EQ(c.listener.displays, 2);
    EXPECT_TRUE(c.view.isModifyed());
    EXPECT_EQ(c.count("SinchronizeProjectSavedState"), 1);
}

TEST(TSViewModel, ReorderingTheSelection) {
    Canvas c;
    // Layers are added in reverse because each new one goes to the front; the list then reads X,
    // A, Y, B.
    const LayerPtr B = c.view.addLayerAtRect({3, 0, 1, 1}, 0, false);
    const LayerPtr Y = c.view.addLayerAtRect({2, 0, 1, 1}, 0, false);
    const LayerPtr A = c.view.addLayerAtRect({1, 0, 1, 1}, 0, false);
    const LayerPtr X = c.view.addLayerAtRect({0, 0, 1, 1}, 0, false);
    ASSERT_EQ(c.view.layers(), (LayerList{X, A, Y, B}));
    c.view.addToSelection(A);
    c.view.addToSelection(B);

    c.view.bringLayersToFront();
    // Layers brought to the front keep their order among themselves: A was above B and still is.
    EXPECT_EQ(c.view.layers(), (LayerList{A, B, X, Y}));
    // The accessor hands out the list itself, so the starting order can be restored by assignment.
    c.view.layers() = {X, A, Y, B};
    c.posted.clear();
    c.view.sendLayersToBack();
    // Sending to the back turns the selected layers round: A was above B and now ends up lowest.
    EXPECT_EQ(c.view.layers(), (LayerList{X, Y, B, A}));
    // The whole group is one edit, so observers are told once and not once for each layer.
    EXPECT_EQ(c.count("SinchronizeProjectSavedState"), 1);

    // The single-layer calls take their layer as an argument and pay no heed to the selection: B
    // leaves the third place for the first, and the rest close up.
    c.view.bringLayerToFront(B);
    EXPECT_EQ(c.view.layers(), (LayerList{B, X, Y, A}));
    c.view.sendLayerToBack(X);
    EXPECT_EQ(c.view.layers(), (LayerList{B, Y, A, X}));

    // Nothing to move does nothing at all.
    c.view.clearSelection();
    c.view.setIsModifyed(false);
    c.posted.clear();
    c.view.bringLayersToFront();
    c.view.sendLayersToBack();
    // A null layer is ignored without setting the flag or posting.
    c.view.bringLayerToFront(nullptr);
    c.view.sendLayerToBack(nullptr);
    EXPECT_FALSE(c.view.isModifyed());
    EXPECT_TRUE(c.posted.isEmpty());
}

TEST(TSViewModel, ShuffleFollowsTheRandomSource) {
    auto shuffled = [] {
        NotificationCenter centre;
        // The state is local to each call, so both runs draw the same numbers and must give the
        // same order.
        quint32 state = 1;
        TSView view(&centre, [&state] {
            state = state * 1103515245u + 12345u;
            // Masking keeps the draw from being negative, which matters because it is reduced
            // modulo the layer count to give an index.
            return int((state >> 8) & 0x7fffff);
        });
        for (int i = 0; i < 8; ++i)
            view.addLayerAtRect({double(i), 0, 1, 1}, 0, false);
        view.shaffleLayers();
        std::vector<double> order;
        for (const LayerPtr& l : view.layers())
            order.push_back(l->bounds().x);
        return order;
    };
    const std::vector<double> first = shuffled();
    EXPECT_EQ(first, shuffled());
    // Adding at the front leaves the layers as 7 down to 0, so this shows that the shuffle moved
    // something.
    EXPECT_NE(first, (std::vector<double>{7, 6, 5, 4, 3, 2, 1, 0}));

    // Each swap partner is rand() mod n.
    NotificationCenter centre;
    // Three layers take exactly three draws. A further draw would read past the end of this
    // vector.
    std::vector<int> draws{2, 0, 0};
    size_t next = 0;
    TSView view(&centre, [&] { return draws[next++]; });
    const LayerPtr c3 = view.addLayerAtRect({2, 0, 1, 1}, 0, false);
    const LayerPtr b = view.addLayerAtRect({1, 0, 1, 1}, 0, false);
    const LayerPtr a = view.addLayerAtRect({0, 0, 1, 1}, 0, false);
    view.shaffleLayers(); // [a,b,c] -> swap(0,2) [c,b,a] -> swap(1,0) [b,c,a] -> swap(2,0) [a,c,b]
    EXPECT_EQ(view.layers(), (LayerList{a, c3, b}));
}

TEST(TSViewModel, DeleteAndRemoval) {
    Canvas c;
    const LayerPtr a = c.view.addLayerAtRect({0, 0, 10, 10}, 0, false);
    const LayerPtr b = c.view.addLayerAtRect({20, 0, 10, 10}, 0, false);
    const LayerPtr d = c.view.addLayerAtRect({40, 0, 10, 10}, 0, false);
    c.view.setIsModifyed(false);
    c.posted.clear();

    c.view.delete_(); // nothing selected, nothing active
    EXPECT_EQ(c.view.layers().size(), 3u);
    EXPECT_FALSE(c.view.isModifyed());
    EXPECT_TRUE(c.posted.isEmpty());

    // The active layer alone: removed, its area redrawn.
    c.view.setOneSelectedLayer(a);
    c.listener.dirty.clear();
    c.view.delete_();
    // Adding at the front gave d, b, a; the remaining two keep their order.
    EXPECT_EQ(c.view.layers(), (LayerList{d, b}));
    EXPECT_FALSE(c.view.oneSelectedLayer());
    ASSERT_EQ(c.listener.dirty.size(), 1u);
    // Still readable after the removal because the test holds a shared pointer to the layer.
    EXPECT_EQ(c.listener.dirty[0], c.view.oneLayerRedrawRect(*a));
    EXPECT_FALSE(a->ownerView()); // an orphan that someone still holds stays valid
    EXPECT_TRUE(c.view.isModifyed());
    EXPECT_EQ(c.count("SinchronizeProjectSavedState"), 1);

    // The selection wins over the active layer.
    c.view.setOneSelectedLayer(d);
    c.view.addToSelection(b);
    c.listener.dirty.clear();
    c.view.delete_();
    // Layer d was active and b selected, so b is the one deleted. The active layer survives but is
    // no longer active.
    EXPECT_EQ(c.view.layers(), (LayerList{d}));
    EXPECT_TRUE(c.view.selectedLayers().empty());
    EXPECT_FALSE(c.view.isLayerSelected(b.get()));
    EXPECT_FALSE(c.view.oneSelectedLayer());
    // One area is redrawn, that of the deleted b; d, which stays, adds none.
    EXPECT_EQ(c.listener.dirty.size(), 1u);

    // Gives the layer some picture state by hand so that removing the image has something to undo.
    d->setIsNotEmpty(true);
    d->setImageName(QStringLiteral("/a/b.jpg"));
    d->setKoravelScore(3);
    c.view.removeImageFromLayer(d);
    EXPECT_FALSE(d->isNotEmpty());
    EXPECT_FALSE(d->imageName());
    // The score goes back to infinity, not to 0, and the image becomes the 42 by 42 placeholder.
    EXPECT_TRUE(std::isinf(d->koravelScore()));
    EXPECT_EQ(d->imageSourceRect(), (RectD{0, 0, 10, 10}));
    EXPECT_EQ(d->layerImage()->bitmap().size(), QSize(42, 42));

    c.view.addToSelection(d);
    c.view.removeAllLayers();
    EXPECT_TRUE(c.view.layers().empty());
    // The selection holds layers of its own, so it has to be emptied together with the list.
    EXPECT_TRUE(c.view.selectedLayers().empty());
}

TEST(TSViewModel, StatusLine) {
    Canvas c;
    const LayerPtr layer = c.view.addLayerAtRect({0, 0, 10, 10}, 0, false);
    struct Case {
        bool notEmpty;
        std::optional<QString> name;
        QString text;
    };
    // Emptiness is decided first, then the missing name, which falls back to the general hint.
    // With a name the text is the file, a dash and its folder; for a file at the root the folder
    // is "/" and not blank.
    const Case cases[] = {
        {false, std::nullopt, TSView::emptyLayerDescription()},
        {true, std::nullopt, TSView::noLayerDescription()},
        {true, QStringLiteral("/Pictures/Trip/img01.jpg"),
         QStringLiteral("img01.jpg  \u2014  /Pictures/Trip")},
        {true, QStringLiteral("/img01.jpg"), QStringLiteral("img01.jpg  \u2014  /")},
    };
    for (const Case& k : cases) {
        layer->setIsNotEmpty(k.notEmpty);
        layer->setImageName(k.name);
        const int resets = c.listener.cursorResets;
        // The same layer is chosen on each pass. Choosing it again must still work out the text
        // and reset the cursor areas, since the layer's state may have changed in between.
        c.view.setOneSelectedLayer(layer);
        EXPECT_EQ(c.view.layerDescription(), k.text);
        EXPECT_EQ(c.listener.descriptions.back(), k.text);
        EXPECT_EQ(c.listener.cursorResets, resets + 1);
        EXPECT_EQ(c.view.oneSelectedLayer(), layer);
    }
    EXPECT_EQ(TSView::noLayerDescription(),
              QStringLiteral("Click on layer to select one; Shift+Click+Drag to select group; "
                             "Alt+Click+Drag to create one layer."));
    EXPECT_EQ(TSView::emptyLayerDescription(),
              QStringLiteral("Layer is empty. Render it with Koravel library or fill with "
                             "image from folder."));
    c.view.setOneSelectedLayer(nullptr);
    EXPECT_EQ(c.view.layerDescription(), TSView::noLayerDescription());
}

TEST(TSViewModel, SelectingByRectangle) {
    Canvas c;
    const LayerPtr low = c.view.addLayerAtRect({0, 0, 10, 10}, 0, false);
    const LayerPtr high = c.view.addLayerAtRect({20, 0, 10, 10}, 0, false);
    // The band spans x from 5 to 25 and so meets both layers. The result lists the lower one
    // first, the reverse of the layer list.
    c.view.selectLayersAtRect({5, 5, 20, 2}, false);
    EXPECT_EQ(c.view.selectedLayers(), (LayerList{low, high})); // bottom first
    // Without Shift, a rectangle of no size selects nothing even when it lies on a layer; it just
    // clears the selection.
    c.view.selectLayersAtRect({5, 5, 0, 0}, false);
    EXPECT_TRUE(c.view.selectedLayers().empty());
    // The span from 10 to 20 is exactly the gap between the two layers, and sharing an edge is not
    // enough.
    c.view.selectLayersAtRect({10, 5, 10, 1}, false); // touching edges only
    EXPECT_TRUE(c.view.selectedLayers().empty());

    // Shift-click toggles; a shift-band toggles what it touches.
    c.view.selectLayersAtRect({25, 5, 0, 0}, true);
    EXPECT_EQ(c.view.selectedLayers(), (LayerList{high}));
    c.view.selectLayersAtRect({5, 5, 20, 2}, true);
    // The band reaches both layers and flips each: the selected one drops out and the other comes
    // in.
    EXPECT_EQ(c.view.selectedLayers(), (LayerList{low}));
    c.view.selectLayersAtRect({5, 5, 0, 0}, true);
    EXPECT_TRUE(c.view.selectedLayers().empty());

    c.view.selectAll();
    // Selecting all follows the layer list, topmost first, so the order differs from that of a
    // band.
    EXPECT_EQ(c.view.selectedLayers(), (LayerList{high, low}));
    c.view.setOneSelectedLayer(low);
    // Clears the active layer as well as the selection, which clearSelection does not do.
    c.view.deselectAll();
    EXPECT_TRUE(c.view.selectedLayers().empty());
    EXPECT_FALSE(c.view.oneSelectedLayer());
}

TEST(TSViewModel, SettingsAndRedrawAreas) {
    Canvas c;
    double last = c.view.previewTimeStamp();
    const std::function<void()> setters[] = {
        [&] { c.view.setUseBlending(true); },   [&] { c.view.setBlendingPercent(0.3); },
        [&] { c.view.setUseCorrection(true); }, [&] { c.view.setCorrectionPercent(0.4); },
        [&] { c.view.setUseBlending(false); },
    };
    for (const auto& set : setters) {
        // Taken anew on each pass so that exactly one whole redraw can be charged to each setter.
        const int redraws = c.listener.wholeRedraws;
        set();
        EXPECT_GT(c.view.previewTimeStamp(), last); // strictly, even within one tick
        EXPECT_EQ(c.listener.wholeRedraws, redraws + 1);
        last = c.view.previewTimeStamp();
    }
    // The stamp is in seconds since the epoch. It may run slightly ahead of the clock to stay
    // strictly increasing, hence the tolerance.
    EXPECT_NEAR(last, double(QDateTime::currentMSecsSinceEpoch()) / 1000, 5);

    // All drawing settings at once: the previews are rebuilt only when one of their
    // inputs changed, and the canvas redraws once either way.
    DrawingSettings drawing = c.view.drawingSettings();
    EXPECT_FALSE(drawing.useBlending);
    // Correction was switched on by the loop above, so the applied amount is its percentage,
    // narrowed to float.
    EXPECT_EQ(drawing.appliedCorrection(), 0.4f);
    drawing.drawShadow = true;
    int redraws = c.listener.wholeRedraws;
    c.view.setDrawingSettings(drawing);
    EXPECT_TRUE(c.view.drawShadow());
    // The shadow is no input of the previews, so the stamp stays and the cached previews remain
    // valid.
    EXPECT_EQ(c.view.previewTimeStamp(), last);
    EXPECT_EQ(c.listener.wholeRedraws, redraws + 1);
    drawing.blendingPercent = 0.5;
    redraws = c.listener.wholeRedraws;
    c.view.setDrawingSettings(drawing);
    // The percentage counts as a changed input even though blending is switched off at this point.
    EXPECT_GT(c.view.previewTimeStamp(), last);
    EXPECT_EQ(c.view.blendingPercent(), 0.5);
    EXPECT_EQ(c.listener.wholeRedraws, redraws + 1);

    const LayerPtr layer = c.view.addLayerAtRect({0, 0, 90, 30}, 0, false);
    c.view.setScaleFactor(2);
    EXPECT_EQ(c.view.layerRedrawRect(*layer), (RectD{-1.5, -1.5, 93, 33}));
    c.view.setShadowOffsetY(-4);
    // Here the area reaches 11.5 beyond each side instead of 1.5, so the width is 90 + 23 and the
    // height 30 + 23. The shadow has to be covered as well, or parts of it would be left behind.
    EXPECT_EQ(c.view.oneLayerRedrawRect(*layer), (RectD{-11.5, -11.5, 113, 53}));
}

TEST(TSViewModel, OpenLibrary) {
    Canvas c;
    QTemporaryDir dir;
    const QString lib43 = writeLibraryAt(dir.filePath(QStringLiteral("a.tslib")), 10, 4, 3);
    const QString lib34 = writeLibraryAt(dir.filePath(QStringLiteral("b.kvlib")), 3, 3, 4);
    const QString lib0 = writeLibraryAt(dir.filePath(QStringLiteral("c.tslib")), 0, 0, 5);

    EXPECT_TRUE(c.view.openLibFromPath(lib43, false));
    ASSERT_TRUE(c.view.libraryData());
    EXPECT_EQ(c.view.libraryData()->size(), 10u);
    EXPECT_EQ(c.view.libraryName(), lib43);
    EXPECT_EQ(c.view.scanSampleW(), 6);
    EXPECT_EQ(c.view.scanSampleH(), 6);
    // The ratio is 4 / 3 in float, so the exact comparison needs the float constant.
    EXPECT_EQ(c.view.aspectRatio(), 1.3333334f);
    EXPECT_EQ(c.view.aspectRatioX(), 4);
    EXPECT_EQ(c.view.aspectRatioY(), 3);
    // Comparing the whole list fixes the order too: observers learn of the library before they are
    // told that the project changed.
    EXPECT_EQ(c.posted,
              (QStringList{QStringLiteral("WeLoadedLibrary"), QStringLiteral("ProjectWasCanged"),
                           QStringLiteral("needValidateUI")}));
    EXPECT_TRUE(c.listener.alerts.empty());

    EXPECT_TRUE(c.view.openLibFromPath(lib34, false));
    EXPECT_EQ(c.view.aspectRatio(), 0.75f);

    // No usable aspect: ratio 1 and the last parts kept. An empty library is not none.
    EXPECT_TRUE(c.view.openLibFromPath(lib0, false));
    ASSERT_TRUE(c.view.libraryData());
    // An opened library without records is a present but empty list; a null pointer is kept for no
    // library at all.
    EXPECT_TRUE(c.view.libraryData()->empty());
    EXPECT_EQ(c.view.aspectRatio(), 1.0f);
    // The parts 3 and 4 come from the library opened before, since 0 to 5 gives no ratio that
    // could replace them.
    EXPECT_EQ(c.view.aspectRatioX(), 3);
    EXPECT_EQ(c.view.aspectRatioY(), 4);

    // A running render keeps its library through close.
    ASSERT_TRUE(c.view.openLibFromPath(lib43, false));
    // A second owner of the records, as a render would be. Closing drops the view's pointer, and
    // the records live on until this one goes.
    const std::shared_ptr<LibraryData> rendering = c.view.libraryData();
    c.posted.clear();
    EXPECT_TRUE(c.view.closeLibrary());
    EXPECT_FALSE(c.view.libraryData());
    EXPECT_TRUE(c.view.libraryName().isNull());
    EXPECT_EQ(rendering->size(), 10u);
    // Closing forgets the records and the name but keeps the scan size and the aspect.
    EXPECT_EQ(c.view.scanSampleW(), 6);
    EXPECT_EQ(c.view.aspectRatioX(), 4);
    EXPECT_EQ(c.view.aspectRatio(), 1.3333334f);
    // The same name is posted for closing, so an observer has to look at the library to learn
    // whether there is one.
    EXPECT_EQ(c.count("WeLoadedLibrary"), 1);
}

TEST(TSViewModel, LibraryFailuresKeepTheOpenLibrary) {
    Canvas c;
    QTemporaryDir dir;
    const QString good = writeLibraryAt(dir.filePath(QStringLiteral("good.tslib")), 4, 4, 3);
    ASSERT_TRUE(c.view.openLibFromPath(good, false));
    // Kept to compare identity: after a failure the view must hold this very list, not an equal
    // one read again.
    const std::shared_ptr<LibraryData> open = c.view.libraryData();

    const QString notLibrary = dir.filePath(QStringLiteral("text.tslib"));
    QFile text(notLibrary);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello, this is not a library file at all");
    text.close();

    struct Case {
        QString path;
        bool alert;
    };
    // A missing file fails without an alert. A directory, or a file whose content is no library in
    // spite of its extension, does show one.
    const Case cases[] = {{dir.filePath(QStringLiteral("missing.tslib")), false},
                          {dir.path(), true},
                          {notLibrary, true}};
    for (const Case& k : cases) {
        ScopedLogCapture log;
        c.posted.clear();
        c.listener.alerts.clear();
        EXPECT_FALSE(c.view.openLibFromPath(k.path, false)) << k.path.toStdString();
        EXPECT_EQ(c.view.libraryData(), open);
        EXPECT_EQ(c.view.libraryName(), good);
        EXPECT_EQ(c.view.aspectRatio(), 1.3333334f);
        EXPECT_EQ(c.listener.alerts.size(), k.alert ? 1u : 0u);
        // The name is posted on failure too, so receiving it does not prove that a new library was
        // opened.
        EXPECT_EQ(c.count("WeLoadedLibrary"), 1);
    }

    // Cut inside the third record: the two before it open, with an alert.
    const QByteArray bytes = test::fileBytes(good);
    const QString cut = dir.filePath(QStringLiteral("cut.tslib"));
    // Takes the first 24 bytes as standing before the records and splits the rest in four. That
    // works because the records have equal length: the scans are alike and each name has one
    // digit.
    const qsizetype recordBytes = (bytes.size() - 24) / 4;
    ASSERT_TRUE(test::writeFileBytes(cut, bytes.left(24 + 2 * recordBytes + recordBytes / 2)));
    c.listener.alerts.clear();
    ScopedLogCapture log;
    // A damaged tail still counts as opened: the call succeeds, and the two whole records and the
    // new name replace the library that was open.
    EXPECT_TRUE(c.view.openLibFromPath(cut, false));
    EXPECT_EQ(c.view.libraryData()->size(), 2u);
    EXPECT_EQ(c.view.libraryName(), cut);
    ASSERT_EQ(c.listener.alerts.size(), 1u);
    EXPECT_EQ(c.listener.alerts[0].first, QStringLiteral("Library file is damaged"));
    // Records are numbered from 1 in the message, so the one cut in half after two whole ones is
    // record 3.
    EXPECT_TRUE(c.listener.alerts[0].second.contains(QStringLiteral("record 3 of 4")));
}

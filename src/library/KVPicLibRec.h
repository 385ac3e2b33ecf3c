#pragma once

#include "pictures/ImageObject.h"
#include "platform/KeyedArchive.h"

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tessora {

class HeldPictureBudget;

// One indexed picture of a library: what matching needs to choose the picture and draw
// it without opening the picture file. The thumbnail is kept as PNG bytes and decoded on
// demand; the colour signature is the picture scaled to the library's grid (scan width x
// scan height pixels) as A, R, G, B bytes, premultiplied, row 0 on top, 4 x scan width
// bytes per row. The grid size itself is the library's and is not stored here.
//
// No lock: the indexing worker builds records on its own thread; the open library's
// records are read by the main thread and the render worker, and only the render worker
// changes timesUsed (atomic, so the readers never see a torn value).
class KVPicLibRec : public Archivable {
public:
    static constexpr const char* kArchiveClassName = "KVPicLibRec";

    // The largest thumbnail a record keeps decoded, on either side. Library thumbnails
    // are at most 42 pixels wide (56 high at 3:4); anything much larger is no thumbnail.
    static constexpr int kMaxHeldThumbnailSide = 256;

    // libraryNumber -1; every other field 0, false or nil.
    KVPicLibRec() = default;
    KVPicLibRec(const KVPicLibRec&) = delete;
    KVPicLibRec& operator=(const KVPicLibRec&) = delete;

    // Archived flags nothing else reads; false in every record we make.
    bool isDeleted() const { return isDeleted_; }
    void setIsDeleted(bool value) { isDeleted_ = value; }
    bool isFixed() const { return isFixed_; }
    void setIsFixed(bool value) { isFixed_ = value; }

    // Remaining uses of the picture during a render.
    qint32 timesUsed() const { return timesUsed_.load(std::memory_order_relaxed); }
    void setTimesUsed(qint32 value) { timesUsed_.store(value, std::memory_order_relaxed); }

    // Archived number; tiles refer to records by their index in the library instead.
    qint32 libraryNumber() const { return libraryNumber_; }
    void setLibraryNumber(qint32 value) { libraryNumber_ = value; }

    // The MeanColour bytes (255, R, G, B) computed over the signature.
    const std::optional<QByteArray>& meanRGBColor() const { return meanRGBColor_; }
    void setMeanRGBColor(const std::optional<QByteArray>& value) { meanRGBColor_ = value; }

    // The thumbnail encoded as PNG (the name is historical; the bytes are PNG).
    const std::optional<QByteArray>& jpegData() const { return jpegData_; }
    void setJpegData(const std::optional<QByteArray>& value) { jpegData_ = value; }

    // The thumbnail as an image: the held one when set (records read from an archive
    // with a TIFF thumbnail), else the PNG bytes decoded afresh on every call (nothing is
    // cached, so a library stays small and threads share only the bytes); nothing when
    // the record has neither, or when the bytes hold a picture larger than any thumbnail
    // (kMaxHeldThumbnailSide).
    std::optional<ImageObject> thumbPic() const;
    void setThumbPic(const std::optional<ImageObject>& image) { thumbPic_ = image; }

    // A picture slot the archive format carries but nothing fills. It is held in memory
    // only: archives always store nil for it, and a non-nil archived value is ignored.
    const std::optional<ImageObject>& scanPic() const { return scanPic_; }
    void setScanPic(const std::optional<ImageObject>& image) { scanPic_ = image; }

    // The colour signature (see above).
    const std::optional<QByteArray>& scanData() const { return scanData_; }
    void setScanData(const std::optional<QByteArray>& value) { scanData_ = value; }

    // Path of the indexed picture file (for an album picture, of its thumbnail file).
    const std::optional<QString>& picName() const { return picName_; }
    void setPicName(const std::optional<QString>& value) { picName_ = value; }

    // For an album picture, the path of its full-size file; nil otherwise.
    const std::optional<QString>& largerImagePath() const { return largerImagePath_; }
    void setLargerImagePath(const std::optional<QString>& value) { largerImagePath_ = value; }

    // Pixel size of the picture as decoded (after orientation), before any reduction.
    QSizeF picSize() const { return picSize_; }
    void setPicSize(QSizeF value) { picSize_ = value; }

    // The part of the picture the thumbnail shows, in its pixels, origin at the top-left
    // corner, y growing downwards.
    QRectF picRect() const { return picRect_; }
    void setPicRect(QRectF value) { picRect_ = value; }

    // Drops the held thumbnail and stores the image as PNG bytes in jpegData. False,
    // logged, when it cannot be encoded; jpegData is then nil.
    bool setThumbPicAsPNG(const ImageObject& image);

    // The indexer: sets picName, picSize and picRect, the PNG thumbnail, the colour
    // signature of the picture scaled to scanW x scanH, and the mean colour over that
    // signature. A record without a signature would match every tile alike, so when the
    // signature cannot be made (no picture, a grid below 1 x 1 or too large, a failed
    // scale or encode) nothing is changed, the failure is logged and false returned; the
    // caller then leaves the picture out.
    bool setAllFieldsPic(const ImageObject& picture, const QString& picName, QSizeF picSize,
                         QRectF picRect, qint32 scanW, qint32 scanH);

    // Keyed archive: "dr", "fr", "tu", "ln", "mc", "jd" (only with data), "idtp" (TIFF of
    // the held thumbnail, only when one is held), "sp" (nil), "sd", "pn", "lp" (only when
    // set), "ps", "pr". No version key; a missing key reads as 0, false or nil.
    // A held "idtp" thumbnail larger than kMaxHeldThumbnailSide is not kept (the record
    // keeps its other fields), and with a `budget` (the library's) one that no longer fits
    // it is kept as PNG bytes in jpegData when the record has none, else dropped.
    QStringList archiveClassChain() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::unique_ptr<KVPicLibRec> initWithCoder(KeyedUnarchiver& coder,
                                                      HeldPictureBudget* budget = nullptr);

private:
    bool isDeleted_ = false;
    bool isFixed_ = false;
    std::atomic<qint32> timesUsed_{0};
    qint32 libraryNumber_ = -1;
    std::optional<QByteArray> meanRGBColor_;
    std::optional<QByteArray> jpegData_;
    std::optional<ImageObject> thumbPic_;
    std::optional<ImageObject> scanPic_;
    std::optional<QByteArray> scanData_;
    std::optional<QString> picName_;
    std::optional<QString> largerImagePath_;
    QSizeF picSize_;
    QRectF picRect_;
};

} // namespace tessora

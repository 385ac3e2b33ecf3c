/*
 * Keeps one library picture's record: its thumbnail, colour signature, mean colour and paths, and
 * their archived form. The thumbnail lives either as a decoded picture in thumbPic_ or as encoded
 * bytes in jpegData_, and thumbPic() prefers the first. The setters drop the decoded picture
 * whenever they replace the bytes, so that the two can not disagree. Decoding limits how large a
 * held picture may be and can charge it to a budget shared by the caller.
 */
#include "library/KVPicLibRec.h"

#include "library/ColourSignature.h"
#include "pictures/BitmapConversions.h"
#include "pictures/HeldPictures.h"
#include "pictures/MeanColour.h"
#include "pictures/PictureIO.h"
#include "platform/Log.h"

namespace tessora {

namespace {

// The operation name is put before the log text, so a failure can be traced to the method that
// asked for the encoding.
std::optional<QByteArray> pngOf(const ImageObject& image, const QString& operation) {
    if (!image.hasBitmap()) {
        logMessage(operation + QStringLiteral(": the thumbnail holds no picture"));
        return std::nullopt;
    }
    return encodePictureData(image.bitmap().qImage(), "png", operation);
}

} // namespace

std::optional<ImageObject> KVPicLibRec::thumbPic() const {
    if (thumbPic_) return thumbPic_;
    if (!jpegData_) return std::nullopt;
    // The decoded picture is returned but not kept, so each call on a record with bytes alone
    // decodes again. Callers that need it repeatedly should hold on to the result.
    return imageFromData(*jpegData_, QStringLiteral("KVPicLibRec thumbPic"), {},
                         QSize(kMaxHeldThumbnailSide, kMaxHeldThumbnailSide));
}

bool KVPicLibRec::setThumbPicAsPNG(const ImageObject& image) {
    thumbPic_.reset();
    // Despite its name, jpegData_ receives PNG bytes here. When encoding fails it becomes empty,
    // and the record is left without a thumbnail, not with the previous one.
    jpegData_ = pngOf(image, QStringLiteral("setThumbPicAsPNG"));
    return jpegData_.has_value();
}

// Everything that can fail is done before the first member is written, so a false return leaves
// the record as it was. New checks belong above the assignments.
bool KVPicLibRec::setAllFieldsPic(const ImageObject& picture, const QString& picName,
                                  QSizeF picSize, QRectF picRect, qint32 scanW, qint32 scanH) {
    const QString operation = QStringLiteral("setAllFieldsPic");
    if (!picture.hasBitmap()) {
        logMessage(operation + QStringLiteral(": no picture for '%1'").arg(picName));
        return false;
    }
    if (scanW < 1 || scanH < 1) {
        logMessage(operation + QStringLiteral(": invalid signature grid %1 x %2 for '%3'")
                                   .arg(scanW)
                                   .arg(scanH)
                                   .arg(picName));
        return false;
    }
    std::optional<QByteArray> png = pngOf(picture, operation);
    if (!png) return false;
    const std::optional<QByteArray> made = colourSignature(picture.bitmap(), scanW, scanH);
    if (!made) {
        logMessage(operation + QStringLiteral(": can not scale '%1' to the %2 x %3 signature grid")
                                   .arg(picName)
                                   .arg(scanW)
                                   .arg(scanH));
        return false;
    }
    const QByteArray& signature = *made;
    // The mean is taken from the signature's cells, not from the full picture: a 4 x 3 grid passes
    // a count of 12.
    const MeanColour mean =
        rmsMeanColour(reinterpret_cast<const quint8*>(signature.constData()), scanW * scanH);

    picName_ = picName;
    picSize_ = picSize;
    picRect_ = picRect;
    thumbPic_.reset();
    jpegData_ = std::move(png);
    scanData_ = signature;
    meanRGBColor_ = mean.toData();
    return true;
}

QStringList KVPicLibRec::archiveClassChain() const {
    return {QString::fromLatin1(kArchiveClassName), QStringLiteral("NSObject")};
}

// "jd", "idtp" and "lp" are written when there is something to store. A held picture that can not
// be encoded is left out, and the rest of the record is still archived.
void KVPicLibRec::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeBool("dr", isDeleted_);
    coder.encodeBool("fr", isFixed_);
    coder.encodeInt32("tu", timesUsed());
    coder.encodeInt32("ln", libraryNumber_);
    coder.encodeData("mc", meanRGBColor_);
    if (jpegData_) coder.encodeData("jd", jpegData_);
    if (thumbPic_) {
        const QString operation = QStringLiteral("KVPicLibRec encodeWithCoder");
        std::optional<QByteArray> tiff;
        if (thumbPic_->hasBitmap())
            tiff = encodePictureData(thumbPic_->bitmap().qImage(), "tiff", operation);
        else
            logMessage(operation + QStringLiteral(": the thumbnail holds no picture"));
        if (tiff) coder.encodeData("idtp", tiff);
    }
    coder.encodeObject("sp", nullptr);
    coder.encodeData("sd", scanData_);
    coder.encodeString("pn", picName_);
    if (largerImagePath_) coder.encodeString("lp", largerImagePath_);
    coder.encodeSize("ps", picSize_);
    coder.encodeRect("pr", picRect_);
}

// A null budget means no limit on the total. Over the budget, the held picture is given up and the
// thumbnail remains as encoded bytes, made from the TIFF when "jd" brought none.
std::unique_ptr<KVPicLibRec> KVPicLibRec::initWithCoder(KeyedUnarchiver& coder,
                                                        HeldPictureBudget* budget) {
    auto record = std::make_unique<KVPicLibRec>();
    // Not the defaults of a new record: a missing "ln" reads as 0 like any missing key.
    record->isDeleted_ = coder.decodeBool("dr");
    record->isFixed_ = coder.decodeBool("fr");
    record->setTimesUsed(coder.decodeInt32("tu"));
    record->libraryNumber_ = coder.decodeInt32("ln");
    record->meanRGBColor_ = coder.decodeData("mc");
    std::optional<QByteArray> tiff;
    if (coder.containsValueForKey("idtp")) tiff = coder.decodeData("idtp");
    record->jpegData_ = coder.decodeData("jd");
    // "sp" is never filled by us; whatever another writer put there is not decoded.
    record->scanData_ = coder.decodeData("sd");
    record->picName_ = coder.decodeString("pn");
    record->largerImagePath_ = coder.decodeString("lp");
    record->picSize_ = coder.decodeSize("ps");
    record->picRect_ = coder.decodeRect("pr");
    // Tested before the thumbnail is looked at, so a failed record neither costs a decode nor
    // takes from the budget.
    if (coder.failed()) return nullptr;
    if (tiff) {
        // A damaged or oversized thumbnail costs only the held picture: the record still
        // has its PNG bytes, signature and paths.
        const QString operation = QStringLiteral("KVPicLibRec initWithCoder");
        const QSize largest(kMaxHeldThumbnailSide, kMaxHeldThumbnailSide);
        const std::optional<QSize> size = pictureDataSize(*tiff, "tiff");
        const bool oversized = !size || largestSizeProblem(*size, largest);
        // Four bytes a pixel: 200 x 100 counts as 80000. The first factor is widened to 64 bits so
        // that the product is not computed in int.
        const qint64 bytes = oversized ? 0 : qint64(size->width()) * size->height() * 4;
        // The order of the tests matters: an oversized picture does not reach take(), so nothing
        // is charged for it.
        const bool overBudget = !oversized && budget && !budget->take(bytes);
        // An oversized one is refused from its header, before anything is decoded.
        std::optional<ImageObject> decoded = imageFromData(*tiff, operation, "tiff", largest);
        if (!decoded) {
            // The charge was made before decoding, so it is returned when decoding fails, but not
            // when it was skipped or refused; otherwise the budget would grow.
            if (budget && !oversized && !overBudget) budget->giveBack(bytes);
        } else if (!overBudget) {
            record->thumbPic_ = std::move(decoded);
        } else if (!record->jpegData_) {
            // Over the library's budget: kept as the PNG bytes the thumbnail is anyway.
            record->jpegData_ = pngOf(*decoded, operation);
        }
    }
    return record;
}

} // namespace tessora

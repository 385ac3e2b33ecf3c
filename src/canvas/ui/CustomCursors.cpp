/*
 * Loads the canvas's cursor pictures from the program's resources and picks one for each canvas
 * cursor kind. Each accessor keeps its cursor in a function-local static, so later calls hand out
 * a reference to the same object. The desktop's cross that replaces a picture that failed to load
 * is kept the same way, so that failure is logged once per cursor.
 */
#include "canvas/ui/CustomCursors.h"

#include "platform/Log.h"

#include <QPixmap>

namespace tessora {

namespace {

constexpr int kHotSpot = 7;

QCursor loadCursor(const char* name) {
    // The name is the bare file name: "move" gives ":/cursors/move.png".
    const QString path = QStringLiteral(":/cursors/%1.png").arg(QLatin1String(name));
    const QPixmap picture(path);
    if (picture.isNull()) {
        // A build without its resources still shows a cursor, the desktop's cross.
        logMessage(QStringLiteral("CustomCursors: no cursor picture %1").arg(path));
        return QCursor(Qt::CrossCursor);
    }
    return QCursor(picture, kHotSpot, kHotSpot);
}

} // namespace

const QCursor& swneCursor() {
    static const QCursor cursor = loadCursor("swne");
    return cursor;
}

const QCursor& nwseCursor() {
    static const QCursor cursor = loadCursor("nwse");
    return cursor;
}

const QCursor& moveCursor() {
    static const QCursor cursor = loadCursor("move");
    return cursor;
}

const QCursor& rotaCursor() {
    static const QCursor cursor = loadCursor("rota");
    return cursor;
}

QCursor cursorFor(CanvasCursor cursor) {
    switch (cursor) {
    case CanvasCursor::NwSe:
        return nwseCursor();
    case CanvasCursor::SwNe:
        return swneCursor();
    case CanvasCursor::UpDown:
        return QCursor(Qt::SizeVerCursor);
    case CanvasCursor::LeftRight:
        return QCursor(Qt::SizeHorCursor);
    case CanvasCursor::Move:
        return moveCursor();
    case CanvasCursor::Rotate:
        return rotaCursor();
    case CanvasCursor::Arrow:
        // Arrow leaves the switch for the return below, which also catches a value outside the
        // enumeration.
        break;
    }
    return QCursor(Qt::ArrowCursor);
}

} // namespace tessora

#pragma once

#include "tiles/LayerGeometry.h"

#include <QAbstractScrollArea>
#include <QPointer>

namespace tessora {

// A scroll view that keeps a document smaller than itself centred. Qt's scroll area and
// its viewport play the scroll view and its clip view together: the viewport is the clip
// view's frame, and the scroll origin is the document point (y-up, document units) at
// the frame's bottom-left corner, negative when a small document is centred.
class CenteringClipView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CenteringClipView(QWidget* parent = nullptr);

    // Takes `view` as the document; the scrollers go on or off for the document's size.
    void setDocumentView(QWidget* view);
    QWidget* documentView() const { return document_; }

    // The document point shown in the middle (rounded), and scrolling to show `point`
    // there.
    PointD centerPoint() const;
    void setCenterPoint(PointD point);

    PointD constrainScrollPoint(PointD proposed) const;
    // Works out the scrollers for a frame of `frame` and scrolls to the origin that
    // goes with them; records the flags only.
    void updateScrollbars(SizeD frame);
    // Scrolls so that the document point `origin` is at the frame's bottom-left corner.
    void scrollToPoint(PointD origin);

    PointD scrollOrigin() const { return origin_; }
    bool hasHorizontalScrollbar() const { return hasHorizontalScrollbar_; }
    bool hasVerticalScrollbar() const { return hasVerticalScrollbar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SizeD documentSize() const;
    SizeD frameSize() const;
    void placeDocument();

    QPointer<QWidget> document_;
    PointD origin_;
    bool hasHorizontalScrollbar_ = false;
    bool hasVerticalScrollbar_ = false;
    bool syncingScrollBars_ = false;
};

} // namespace tessora

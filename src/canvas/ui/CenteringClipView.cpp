/*
 * Shows one child widget inside a scroll area, centring it on an axis where it is smaller than the
 * viewport. The y-up origin_ is the master position, and the scroll bars and the child's place are
 * derived from it. Resizes of the viewport or document go through updateScrollbars(), while user
 * scrolling goes through scrollContentsBy(). Both end in scrollToPoint(), which stores the origin
 * and lays everything out again.
 */
#include "canvas/ui/CenteringClipView.h"

#include "canvas/ZoomArithmetic.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

namespace tessora {

CenteringClipView::CenteringClipView(QWidget* parent) : QAbstractScrollArea(parent) {
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);
}

SizeD CenteringClipView::documentSize() const {
    if (!document_) return {};
    return {double(document_->width()), double(document_->height())};
}

SizeD CenteringClipView::frameSize() const {
    return {double(viewport()->width()), double(viewport()->height())};
}

void CenteringClipView::setDocumentView(QWidget* view) {
    // Stops resizes of the previous document from reaching this view.
    if (document_) document_->removeEventFilter(this);
    document_ = view;
    if (view) {
        view->setParent(viewport());
        view->installEventFilter(this);
        // Qt hides a widget when its parent changes, so it must be shown again.
        view->show();
    }
    const SizeD doc = documentSize(), frame = frameSize();
    hasHorizontalScrollbar_ = doc.width > frame.width;
    hasVerticalScrollbar_ = doc.height > frame.height;
    setHorizontalScrollBarPolicy(hasHorizontalScrollbar_ ? Qt::ScrollBarAlwaysOn
                                                         : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(hasVerticalScrollbar_ ? Qt::ScrollBarAlwaysOn
                                                     : Qt::ScrollBarAlwaysOff);
    // The viewport is measured afresh here, since the policies set above can change its size.
    scrollToPoint(constrainScrollPoint(origin_));
}

PointD CenteringClipView::centerPoint() const {
    const SizeD frame = frameSize();
    return clipViewCenterPoint(RectD{origin_.x, origin_.y, frame.width, frame.height},
                               documentSize());
}

void CenteringClipView::setCenterPoint(PointD point) {
    const SizeD frame = frameSize();
    // The frame serves as bounds too, because one document unit is one pixel here.
    scrollToPoint(scrollOriginCentringPoint(point, documentSize(), frame, frame));
}

PointD CenteringClipView::constrainScrollPoint(PointD proposed) const {
    return tessora::constrainScrollPoint(proposed, documentSize(), frameSize());
}

void CenteringClipView::updateScrollbars(SizeD frame) {
    // The flags from the previous pass go in, so the layout knows which scrollers already take
    // room.
    const ScrollerLayout layout = updatedScrollerLayout(
        frame, documentSize(), origin_, hasHorizontalScrollbar_, hasVerticalScrollbar_);
    hasHorizontalScrollbar_ = layout.horizontal;
    hasVerticalScrollbar_ = layout.vertical;
    scrollToPoint(layout.origin);
}

// Stores the origin as given; constraining it is left to the caller.
void CenteringClipView::scrollToPoint(PointD origin) {
    origin_ = origin;
    placeDocument();
    viewport()->update();
}

void CenteringClipView::placeDocument() {
    const SizeD doc = documentSize(), frame = frameSize();
    // Changing a range or value can call scrollContentsBy() at once, which would overwrite origin_
    // from half-updated scroll bars.
    syncingScrollBars_ = true;
    // Ranges come before values, because Qt clamps a value to the current range.
    horizontalScrollBar()->setRange(0, scrollRangeFor(doc.width, int(frame.width)));
    verticalScrollBar()->setRange(0, scrollRangeFor(doc.height, int(frame.height)));
    horizontalScrollBar()->setPageStep(int(frame.width));
    verticalScrollBar()->setPageStep(int(frame.height));
    // A negative centring origin shows as 0 on the bar, while origin_ keeps the real value.
    horizontalScrollBar()->setValue(int(std::lround(origin_.x)));
    // Qt's vertical value counts from the document's top edge.
    verticalScrollBar()->setValue(int(std::lround(doc.height - frame.height - origin_.y)));
    syncingScrollBars_ = false;
    // Converts y-up to Qt's y-down: height 100 in a frame of 300 with origin -100 lands at y 100,
    // leaving equal margins.
    if (document_)
        document_->move(int(std::lround(-origin_.x)),
                        int(std::lround(origin_.y + frame.height - doc.height)));
}

void CenteringClipView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollbars(frameSize());
}

void CenteringClipView::scrollContentsBy(int, int) {
    if (syncingScrollBars_) return;
    const SizeD doc = documentSize(), frame = frameSize();
    PointD origin = origin_;
    // An axis that fits keeps its origin, since its bar reads 0 and would undo the centring.
    if (doc.width > frame.width) origin.x = horizontalScrollBar()->value();
    if (doc.height > frame.height)
        origin.y = doc.height - frame.height - verticalScrollBar()->value();
    scrollToPoint(origin);
}

bool CenteringClipView::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends Resize after the new size is set, so documentSize() is already current. The move in
    // placeDocument() raises no Resize and cannot loop back here.
    if (watched == document_ && event->type() == QEvent::Resize) updateScrollbars(frameSize());
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace tessora

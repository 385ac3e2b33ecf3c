/*
 * Runs the progress controller against the real sheet widget in a shown window and looks at both
 * the bar's number and its painted pixels. The sheet attaches itself to the window on start,
 * follows the queued fractions and hides on stop.
 */
#include "canvas/TSProgressController.h"
#include "canvas/ui/ProgressSheetWidget.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QProgressBar>
#include <QTest>

using namespace tessora;

namespace {

// The share of the bar's width, from the left, painted in the highlight colour.
double filledShare(QProgressBar* bar) {
    // Grabbing renders the widget itself. The result is a ratio of pixels, so a screen with scaled
    // pixels gives the same share.
    const QImage shot = bar->grab().toImage();
    const QColor fill = bar->palette().color(QPalette::Highlight);
    const int y = shot.height() / 2;
    int filled = 0;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // The channel differences are added up and may reach 59, which lets slightly shaded fill
        // pixels still count.
        if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                std::abs(c.blue() - fill.blue()) <
            60)
            ++filled;
    }
    return double(filled) / shot.width();
}

} // namespace

class ProgressSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sheetCoversTheWindowAndDrawsTheBar() {
        QMainWindow window;
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Declared after the window so that it is destroyed first: it becomes the window's child,
        // and a parent deletes its children, which must not happen to an object on the stack.
        ProgressSheetWidget sheet;
        TSProgressController progress(&sheet);

        progress.startProgressForWindow(&window);
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.parentWidget(), &window);
        QCOMPARE(sheet.windowModality(), Qt::WindowModal);
        QVERIFY(filledShare(sheet.progressIndicator()) < 0.02);

        progress.setProgressPercent(0.0101);
        // The bar counts hundredths of a percent, so 0.0101 becomes 101. The check retries because
        // the fraction is delivered through the event loop.
        QTRY_COMPARE(sheet.progressIndicator()->value(), 101);
        progress.setProgressPercent(0.5);
        QTRY_COMPARE(sheet.progressIndicator()->value(), 5000);
        const double half = filledShare(sheet.progressIndicator());
        // The range is wide because the widget style decides how much of the bar's width the fill
        // can use.
        QVERIFY2(half > 0.35 && half < 0.65, qPrintable(QString::number(half)));

        // Escape does not dismiss it; only the job does.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QVERIFY(sheet.isVisible());
        progress.stopProgress();
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.progressIndicator()->value(), 0);
    }
};

QTEST_MAIN(ProgressSheetTest)
#include "progresssheet_qtest.moc"

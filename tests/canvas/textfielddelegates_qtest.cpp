/*
 * Sends key presses to line edits that have a stepping delegate attached and checks what the user
 * and the program would see. A plain Up or Down reads the text, steps the number, writes it back,
 * signals that editing finished and hands the value to the optional setting. Other keys are left
 * to the field.
 */
#include "canvas/ui/HNTextFieldDelegates.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace tessora;

class TextFieldDelegatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void arrowKeysStepTheFieldSendItsActionAndSetTheSetting() {
        QLineEdit field;
        HNTextFieldPercentDelegate delegate;
        // No percent step can give -1, so a changed value proves that the callback ran.
        double setting = -1;
        delegate.attach(&field, [&](double value) { setting = value; });
        QSignalSpy action(&field, &QLineEdit::editingFinished);

        field.setText(QStringLiteral("99.5%"));
        QTest::keyClick(&field, Qt::Key_Up);
        // The text reads as 0.995, one step of 0.01 passes the top, and the limit of 1 is written
        // as 100%. The setting receives the fraction 1.0, not 100.
        QCOMPARE(field.text(), QStringLiteral("100%"));
        QCOMPARE(setting, 1.0);
        // Setting text from code does not emit this signal, so the count comes from the key press
        // alone, one for each step.
        QCOMPARE(action.count(), 1);

        field.setText(QStringLiteral("0.4%"));
        QTest::keyClick(&field, Qt::Key_Down);
        QCOMPARE(field.text(), QStringLiteral("0%"));
        QCOMPARE(setting, 0.0);
        QCOMPARE(action.count(), 2);
    }

    void otherKeysKeepTheirUsualEffect() {
        QLineEdit field;
        HNTextFieldIntegerDelegate delegate;
        delegate.attach(&field);
        field.setText(QStringLiteral("12"));
        field.setCursorPosition(2);
        QTest::keyClick(&field, Qt::Key_Left);
        QCOMPARE(field.cursorPosition(), 1);
        // With Shift held the arrow is not a step, so the number stays.
        QTest::keyClick(&field, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(field.text(), QStringLiteral("12"));
        QTest::keyClicks(&field, QStringLiteral("5"));
        // The digit lands between 1 and 2, which shows that the cursor was still at position 1
        // with nothing selected.
        QCOMPARE(field.text(), QStringLiteral("152"));
    }

    void aFieldWithoutSettingStillStepsAndAnEmptyOneStepsFromZero() {
        QLineEdit integer;
        QLineEdit unlimited;
        HNTextFieldIntegerDelegate integerDelegate;
        HNTextFieldFloatUnlimitedDelegate unlimitedDelegate;
        integerDelegate.attach(&integer);
        unlimitedDelegate.attach(&unlimited);
        QSignalSpy stepped(&integerDelegate, &HNTextFieldDelegate::stepped);

        // Empty text counts as 0, so the first step gives 1, even though no setting was passed to
        // attach.
        QTest::keyClick(&integer, Qt::Key_Up);
        QCOMPARE(integer.text(), QStringLiteral("1"));
        QCOMPARE(stepped.count(), 1);
        integer.setText(QStringLiteral("-3"));
        QTest::keyClick(&integer, Qt::Key_Up);
        QCOMPARE(integer.text(), QStringLiteral("-2"));

        unlimited.setText(QStringLiteral("-0.5"));
        // This kind has no floor at zero and steps by a whole one, so -0.5 goes down to -1.5.
        QTest::keyClick(&unlimited, Qt::Key_Down);
        QCOMPARE(unlimited.text(), QStringLiteral("-1.5"));
    }
};

QTEST_MAIN(TextFieldDelegatesTest)
#include "textfielddelegates_qtest.moc"

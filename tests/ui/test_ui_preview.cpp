/*
 * Draws the bokeh shape preview by calling the settings panel's timer and button handlers
 * directly, then reads single pixels back as grey levels. Each test builds its own app_forms, so
 * no entry text or drawing carries over between tests. The usual path is to set an entry, call a
 * handler and check the pixels and whether the control is hidden. Two tests plant a white corner
 * pixel that a new drawing would blacken, which tells a kept picture from a redrawn one. Others
 * step the entries by keys, arrows and wheel or read tooltips.
 */
#include "bitmap32.h"
#include "forms_fixture.h"
#include "image_control.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <QTimer>
#include <QtTest>

#include <cmath>

namespace {

image_control* preview(const TBokehSettings& panel)
{
    return control<image_control>(panel, "ImageBokehShape");
}

// The grey level of a preview pixel; -1 when the pixel is not grey.
int grey_at(const TBokehSettings& panel, int x, int y)
{
    // Only the low three bytes are compared and the top one is ignored: 0x808080 gives 128,
    // 0x808081 gives -1.
    const std::uint32_t word = preview(panel)->picture().scan_line(y)[x];
    const int blue = static_cast<int>(word & 255u);
    if (static_cast<int>(word >> 8 & 255u) != blue || static_cast<int>(word >> 16 & 255u) != blue) return -1;
    return blue;
}

bool preview_shown(const TBokehSettings& panel)
{
    // isHidden tells of this control alone; isVisible would also be false while the window around
    // it is not shown.
    return !preview(panel)->isHidden();
}

void set_entry(const TBokehSettings& panel, const char* name, const QString& text)
{
    control<QLineEdit>(panel, name)->setText(text);
}

} // namespace

// QTest runs the private slots in order, those with a _data partner once for each row.
class PreviewTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsDrawTheAperture()
    {
        app_forms app;
        TBokehSettings& panel = app.BokehSettings;
        QVERIFY(preview(panel)->picture().empty());
        panel.Timer1Timer();
        QVERIFY(preview_shown(panel));
        QCOMPARE(preview(panel)->picture().width(), 137);
        QCOMPARE(preview(panel)->picture().height(), 142);
        // The shape is centred on (68, 68), the middle of the 137 columns; 10 pixels to the right
        // the level has fallen from 128 to 95.
        QCOMPARE(grey_at(panel, 68, 68), 128);
        QCOMPARE(grey_at(panel, 78, 68), 95);
        // The comparison is strict because the rim itself, such as (88, 68), may be lit.
        for (int y = 0; y < 142; ++y)
            for (int x = 0; x < 137; ++x)
                if (std::hypot(x - 68, y - 68) > 20) QCOMPARE(grey_at(panel, x, y), 0);
        QVERIFY(app.messages.boxes.empty());
    }

    void greyLevelsWrapAboveWhite_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<int>("grey");
        // Levels keep their low eight bits: 300 - 256 = 44 here, read 20 pixels right of the
        // centre, and 319 - 256 = 63 in the next row.
        QTest::newRow("edge intensity 300 at the rim") << "EditEdgeIntensity" << "300" << QPoint(88, 68) << 44;
        QTest::newRow("gamma 0 at the centre: 319") << "EditGamma" << "0" << QPoint(68, 68) << 63;
        QTest::newRow("fractional blades") << "EditNumBlades" << "5.5" << QPoint(68, 68) << 128;
    }

    void greyLevelsWrapAboveWhite()
    {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        QFETCH(QPoint, pixel);
        QFETCH(int, grey);
        app_forms app;
        set_entry(app.BokehSettings, qPrintable(entry), text);
        app.BokehSettings.Timer1Timer();
        QVERIFY(preview_shown(app.BokehSettings));
        QCOMPARE(grey_at(app.BokehSettings, pixel.x(), pixel.y()), grey);
    }

    void negativeRadiusShowsBlack()
    {
        app_forms app;
        // A negative radius still gives a drawing, unlike radius 0, which hides the preview in the
        // test below.
        set_entry(app.BokehSettings, "EditBokehRadius", QStringLiteral("-3"));
        app.BokehSettings.Timer1Timer();
        QVERIFY(preview_shown(app.BokehSettings));
        for (int y = 0; y < 142; ++y)
            for (int x = 0; x < 137; ++x) QCOMPARE(grey_at(app.BokehSettings, x, y), 0);
    }

    void failureHidesThePreviewSilentlyUntilTheTextsEvaluate_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("text");
        QTest::newRow("gamma abc") << "EditGamma" << "abc";
        QTest::newRow("gamma 300 overflows") << "EditGamma" << "300";
        QTest::newRow("radius 0") << "EditBokehRadius" << "0";
        QTest::newRow("aspect ratio 0") << "EditAspectRatio" << "0";
    }

    void failureHidesThePreviewSilentlyUntilTheTextsEvaluate()
    {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        app_forms app;
        TBokehSettings& panel = app.BokehSettings;
        const QTimer* timer = control<QTimer>(panel, "Timer1");
        // This drawing succeeds, so there is a completed picture for the later failure to leave in
        // place.
        panel.Timer1Timer();
        // A white corner that only a new drawing paints black again.
        preview(panel)->canvas().set_pixel(0, 0, 0xFFFFFF);
        auto* edit = control<QLineEdit>(panel, qPrintable(entry));
        const QString good = edit->text();

        edit->setText(text);
        panel.Timer1Timer();
        QVERIFY(!preview_shown(panel));
        // The timer has to keep running after a failure, or corrected texts would not bring the
        // preview back by themselves.
        QVERIFY(timer->isActive());

        // The failed drawing left the last completed one in place: the good texts are
        // that drawing again and are not drawn anew.
        edit->setText(good);
        panel.Timer1Timer();
        QVERIFY(preview_shown(panel));
        // White means that the old picture came back; a new drawing would give 0 here.
        QCOMPARE(grey_at(panel, 0, 0), 255);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(app.messages.boxes.empty());
    }

    void numericEntriesStepByKeysArrowsAndWheel_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("Up") << "EditBokehRadius" << "Up" << "20" << "21";
        QTest::newRow("Down") << "EditAspectRatio" << "Down" << "1.0" << "0.95";
        QTest::newRow("Page Up") << "EditHilightThreshold" << "PageUp" << "200" << "210";
        // 5 - 10 = -5 falls below the range, so the step stops at 0.
        QTest::newRow("Page Down at the range's end") << "EditHilightThreshold" << "PageDown" << "5" << "0";
        QTest::newRow("up arrow") << "EditGamma" << "arrow up" << "3" << "3.5";
        QTest::newRow("down arrow") << "EditSwirlParamA" << "arrow down" << "-4" << "-4.5";
        QTest::newRow("wheel") << "EditBladeCurvature" << "wheel" << "0.0" << "0.05";
        // One step of 5 from the typed value: -400 + 5 = -395.
        QTest::newRow("typed beyond the range") << "EditDimpleCenterIntensity" << "Up" << "-400" << "-395";
    }

    void numericEntriesStepByKeysArrowsAndWheel()
    {
        QFETCH(QString, entry);
        QFETCH(QString, how);
        QFETCH(QString, from);
        QFETCH(QString, to);
        app_forms app;
        auto* edit = control<QLineEdit>(app.BokehSettings, qPrintable(entry));
        edit->setText(from);
        // Exactly one of these branches fits each row; case counts, so "arrow up" does not match
        // "Up".
        if (how == QLatin1String("Up")) QTest::keyClick(edit, Qt::Key_Up);
        if (how == QLatin1String("Down")) QTest::keyClick(edit, Qt::Key_Down);
        if (how == QLatin1String("PageUp")) QTest::keyClick(edit, Qt::Key_PageUp);
        if (how == QLatin1String("PageDown")) QTest::keyClick(edit, Qt::Key_PageDown);
        // The arrow buttons are named after their entry: EditGamma with "arrow up" gives
        // EditGammaUp.
        if (how.startsWith(QLatin1String("arrow")))
            control<QToolButton>(app.BokehSettings, qPrintable(entry + (how.endsWith(QLatin1String("up")) ? "Up" : "Down")))
                ->click();
        if (how == QLatin1String("wheel")) {
            // An angle of 120 eighths of a degree is one notch of 15 degrees, turned away from the
            // user.
            QWheelEvent wheel(QPointF(5, 5), QPointF(edit->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(edit, &wheel);
        }
        QCOMPARE(edit->text(), to);
    }

    void tooltipsNameTheSettingItsValuesAndRange()
    {
        app_forms app;
        const QString radius = control<QLineEdit>(app.BokehSettings, "EditBokehRadius")->toolTip();
        QVERIFY2(radius.contains(QStringLiteral("Radius (Pixels)")) && radius.contains(QStringLiteral("above 0")) &&
                     radius.contains(QStringLiteral("1 to 100 by 1")),
                 qPrintable(radius));
        const QString clarify = control<QCheckBox>(app.BokehSettings, "CheckBoxHilightThin")->toolTip();
        QVERIFY2(clarify.contains(QStringLiteral("Clarify Hilights")) && clarify.contains(QStringLiteral("on or off")),
                 qPrintable(clarify));
    }

    void equalValuesAreNotDrawnAgain()
    {
        app_forms app;
        TBokehSettings& panel = app.BokehSettings;
        panel.ButtonDrawBokehShapeClick();
        preview(panel)->canvas().set_pixel(0, 0, 0xFFFFFF);

        panel.ButtonDrawBokehShapeClick();
        // This text evaluates to the value already drawn, so the white corner stays.
        set_entry(panel, "EditAspectRatio", QStringLiteral("1"));
        panel.ButtonDrawBokehShapeClick();
        QCOMPARE(grey_at(panel, 0, 0), 255);

        // A changed value must blacken the corner; without this step the test would also pass if
        // the button drew nothing.
        set_entry(panel, "EditAspectRatio", QStringLiteral("2"));
        panel.ButtonDrawBokehShapeClick();
        QCOMPARE(grey_at(panel, 0, 0), 0);
    }
};

QTEST_MAIN(PreviewTest)
#include "test_ui_preview.moc"

#include "bitmap32.h"
#include "image_control.h"
#include "forms_fixture.h"

#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// The grey level of a preview pixel; fails the test when the pixel is not grey.
int grey_at(const TBokehSettings& panel, int x, int y)
{
    const std::uint32_t word = panel.ImageBokehShape->picture().scan_line(y)[x];
    const int blue = static_cast<int>(word & 255u);
    if (static_cast<int>(word >> 8 & 255u) != blue || static_cast<int>(word >> 16 & 255u) != blue) return -1;
    return blue;
}

bool preview_shown(const TBokehSettings& panel)
{
    return !panel.ImageBokehShape->isHidden();
}

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsDrawTheAperture()
    {
        app_forms app;
        TBokehSettings& panel = app.BokehSettings;
        QVERIFY(panel.ImageBokehShape->picture().empty());
        panel.Timer1Timer();
        QVERIFY(preview_shown(panel));
        QCOMPARE(panel.ImageBokehShape->picture().width(), 137);
        QCOMPARE(panel.ImageBokehShape->picture().height(), 142);
        QCOMPARE(grey_at(panel, 68, 68), 128);
        QCOMPARE(grey_at(panel, 78, 68), 95);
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
        app.BokehSettings.findChild<QLineEdit*>(entry)->setText(text);
        app.BokehSettings.Timer1Timer();
        QVERIFY(preview_shown(app.BokehSettings));
        QCOMPARE(grey_at(app.BokehSettings, pixel.x(), pixel.y()), grey);
    }

    void negativeRadiusShowsBlack()
    {
        app_forms app;
        app.BokehSettings.EditBokehRadius->setText(QStringLiteral("-3"));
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
        QTest::newRow("radius 0") << "EditBokehRadius" << "0";
        QTest::newRow("aspect ratio 0") << "EditAspectRatio" << "0";
    }

    void failureHidesThePreviewSilentlyUntilTheTextsEvaluate()
    {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        app_forms app;
        TBokehSettings& panel = app.BokehSettings;
        panel.Timer1Timer();
        const bokeh_params_t drawn = panel.shape_cache;
        auto* edit = panel.findChild<QLineEdit*>(entry);
        const QString good = edit->text();

        edit->setText(text);
        panel.Timer1Timer();
        QVERIFY(!preview_shown(panel));
        QVERIFY(panel.Timer1->isActive());
        QCOMPARE(std::memcmp(&panel.shape_cache, &drawn, sizeof drawn), 0);

        edit->setText(good);
        panel.Timer1Timer();
        QVERIFY(preview_shown(panel));
        QVERIFY(panel.Timer1->isActive());
        QCOMPARE(panel.Timer1->interval(), 1000);
        QVERIFY(app.messages.boxes.empty());
    }

    void equalValuesAreNotDrawnAgain()
    {
        app_forms app;
        TBokehSettings& panel = app.BokehSettings;
        panel.ButtonDrawBokehShapeClick();
        // A white corner that only a new drawing paints black again.
        panel.ImageBokehShape->canvas().set_pixel(0, 0, 0xFFFFFF);

        panel.ButtonDrawBokehShapeClick();
        panel.EditAspectRatio->setText(QStringLiteral("1"));
        panel.ButtonDrawBokehShapeClick();
        QCOMPARE(grey_at(panel, 0, 0), 255);

        panel.EditAspectRatio->setText(QStringLiteral("2"));
        panel.ButtonDrawBokehShapeClick();
        QCOMPARE(grey_at(panel, 0, 0), 0);
    }
};

QTEST_MAIN(PreviewTest)
#include "test_ui_preview.moc"

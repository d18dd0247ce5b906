#include "fix_fft.h"
#include "forms_fixture.h"
#include "image_control.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <vector>

namespace {

// Every position the bar takes during one click of "Apply Bokeh to Image", and
// whether the bar was showing each time.
struct progress_record {
    std::vector<int> positions;
    bool always_shown = true;
};

QProgressBar* progress_bar(const TBokehSettings& panel)
{
    return control<QProgressBar>(panel, "ProgressBar1");
}

progress_record click_apply(const TBokehSettings& panel)
{
    progress_record record;
    QProgressBar* bar = progress_bar(panel);
    const QMetaObject::Connection watch = QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        record.positions.push_back(value);
        record.always_shown = record.always_shown && bar->isVisible();
    });
    control<QPushButton>(panel, "ButtonGenerateBokeh")->click();
    QObject::disconnect(watch);
    return record;
}

std::vector<int> climb(int from, int to)
{
    std::vector<int> steps;
    for (int p = from; p <= to; p += 7) steps.push_back(p);
    steps.push_back(0);
    steps.push_back(7);
    return steps;
}

} // namespace

class ApplyTest : public QObject {
    Q_OBJECT

private slots:
    void progressClimbsBySevensAcrossRuns()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const progress_record first = click_apply(app.BokehSettings);
        QCOMPARE(first.positions, climb(7, 84));
        QVERIFY(first.always_shown);
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        const progress_record second = click_apply(app.BokehSettings);
        QCOMPARE(second.positions, climb(14, 91));
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        QVERIFY(app.messages.boxes.empty());
    }

    void refusedEntryIsShownAndTheProgramGoesOn_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<QString>("message");
        QTest::newRow("swirl B that is no number")
            << "EditSwirlParamB" << "2,,5" << "2" << "'2,,5' is not a valid floating point value";
        QTest::newRow("disk gamma whose aperture overflows")
            << "EditGamma" << "300" << "3"
            << "The aperture cannot be evaluated: a value overflows (is a gamma too large or below 0?).";
    }

    void refusedEntryIsShownAndTheProgramGoesOn()
    {
        QFETCH(QString, entry);
        QFETCH(QString, refused);
        QFETCH(QString, accepted);
        QFETCH(QString, message);
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        const std::uint32_t fft_size = FFT_SIZE_;
        auto* edit = control<QLineEdit>(app.BokehSettings, qPrintable(entry));

        edit->setText(refused);
        click_apply(app.BokehSettings);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].kind, message_kind::error);
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(app.messages.boxes[0].text, message);
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        QCOMPARE(FFT_SIZE_, fft_size);
        QVERIFY(same_pixels(app.shown(), prepared));

        edit->setText(accepted);
        click_apply(app.BokehSettings);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(!same_pixels(app.shown(), prepared));
    }

    void swirlRunKeepsTheChosenSize()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        control<QCheckBox>(app.BokehSettings, "CheckBoxEnableSwirl")->setChecked(true);
        click_apply(app.BokehSettings);
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(FFT_SIZE_, 512u);
        QCOMPARE(control<image_control>(app.Marvane, "Image1")->size(), QSize(300, 200));
    }
};

QTEST_MAIN(ApplyTest)
#include "test_ui_apply.moc"

#include "fix_fft.h"
#include "image_control.h"
#include "forms_fixture.h"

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

progress_record click_apply(TBokehSettings& panel)
{
    progress_record record;
    const QMetaObject::Connection watch =
        QObject::connect(panel.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            record.positions.push_back(value);
            record.always_shown = record.always_shown && panel.ProgressBar1->isVisible();
        });
    panel.ButtonGenerateBokeh->click();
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
    void noPictureIsRefused()
    {
        app_forms app;
        const std::uint32_t fft_size = FFT_SIZE_;
        click_apply(app.BokehSettings);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("Must load image file first."));
        QVERIFY(app.BokehSettings.ProgressBar1->isHidden());
        QCOMPARE(FFT_SIZE_, fft_size);
    }

    void progressClimbsBySevensAcrossRuns()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        const progress_record first = click_apply(app.BokehSettings);
        QCOMPARE(first.positions, climb(7, 84));
        QVERIFY(first.always_shown);
        QVERIFY(app.BokehSettings.ProgressBar1->isHidden());
        const progress_record second = click_apply(app.BokehSettings);
        QCOMPARE(second.positions, climb(14, 91));
        QVERIFY(app.BokehSettings.ProgressBar1->isHidden());
        QCOMPARE(app.BokehSettings.progress_increment, 7);
        QVERIFY(app.messages.boxes.empty());
    }

    void invalidEntryIsShownAndTheProgramGoesOn()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        const rgb8_image prepared = shown(app.Marvane);
        const std::uint32_t fft_size = FFT_SIZE_;

        app.BokehSettings.EditSwirlParamB->setText(QStringLiteral("2,,5"));
        click_apply(app.BokehSettings);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].kind, message_kind::error);
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("'2,,5' is not a valid floating point value"));
        QVERIFY(app.BokehSettings.ProgressBar1->isHidden());
        QCOMPARE(FFT_SIZE_, fft_size);
        QVERIFY(shown(app.Marvane) == prepared);

        app.BokehSettings.EditSwirlParamB->setText(QStringLiteral("2"));
        click_apply(app.BokehSettings);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(!(shown(app.Marvane) == prepared));
    }

    void swirlRunKeepsTheChosenSize()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        app.BokehSettings.CheckBoxEnableSwirl->setChecked(true);
        click_apply(app.BokehSettings);
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(FFT_SIZE_, 512u);
        QCOMPARE(app.Marvane.Image1->size(), QSize(300, 200));
    }
};

QTEST_MAIN(ApplyTest)
#include "test_ui_apply.moc"

#include "depth_fixtures.h"
#include "forms_fixture.h"
#include "image_control.h"
#include "picture_document.h"
#include "test_files.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <string>
#include <utility>
#include <vector>

namespace {

// The entries of the real lens, the cat's eye, the grain and the depth map's edges, with a
// text for each that a settings file may give.
const std::vector<std::pair<setting, const char*>> LENS_TEXTS{
    {setting::focal_length, "85"}, {setting::f_number, "1.8"}, {setting::focus_distance, "2"},
    {setting::sensor_width, "23.5"}, {setting::depth_near, "1"}, {setting::depth_far, "9"},
    {setting::cats_eye, "0.4"}, {setting::grain, "off"}, {setting::depth_refine, "3"}, {setting::depth_matting, "off"},
};

// What the entry of `id` shows.
QString shown_text(const app_forms& app, setting id)
{
    const QWidget* entry = control<QWidget>(app.BokehSettings, setting_info(id).control);
    if (const auto* combo = qobject_cast<const QComboBox*>(entry)) return combo->currentText();
    return qobject_cast<const QLineEdit*>(entry)->text();
}

// Waits for the live preview of the texts as they stand and gives what it shows.
QImage previewed(app_forms& app)
{
    QSignalSpy ready(&app.Marvane.document(), &picture_document::preview_ready);
    app.Marvane.LivePreviewTimer();
    app.wait_until([&] { return !ready.isEmpty(); });
    return control<image_control>(app.Marvane, "Image1")->overlay().image().copy();
}

} // namespace

class LensTest : public QObject {
    Q_OBJECT

private slots:
    // A settings file's lens, cat's eye, grain and depth map edges show in their entries, what is typed there is
    // what the panel's texts hold, and Restore Defaults puts them back.
    void entriesShowAndWriteTheirSettings()
    {
        app_forms app;
        std::string file = "# lens\n";
        for (const auto& [id, text] : LENS_TEXTS) file += std::string(setting_info(id).key) + " = " + text + "\n";
        app.settings_open_path = app.folder.filePath(QStringLiteral("lens.txt"));
        put_file(QFile::encodeName(app.settings_open_path).toStdString(), {file.begin(), file.end()});
        app.BokehSettings.LoadSettingsClick();
        for (const auto& [id, text] : LENS_TEXTS) QCOMPARE(shown_text(app, id), QString::fromLatin1(text));

        auto* f_number = control<QLineEdit>(app.BokehSettings, "EditFNumber");
        f_number->setFocus();
        QTest::keyClick(f_number, Qt::Key_Up);
        QCOMPARE(app.BokehSettings.texts()[setting::f_number], std::string("1.9"));
        auto* grain = control<QComboBox>(app.BokehSettings, "ComboBoxGrain");
        grain->lineEdit()->selectAll();
        QTest::keyClicks(grain->lineEdit(), QStringLiteral("2"));
        QCOMPARE(app.BokehSettings.texts()[setting::grain], std::string("2"));
        QCOMPARE(grain->currentText(), QStringLiteral("2"));

        app.BokehSettings.RestoreDefaultsClick();
        for (const auto& [id, text] : LENS_TEXTS) QCOMPARE(shown_text(app, id), QString::fromLatin1(setting_info(id).default_text));
    }

    // The entries sit on the Aperture page below the focus, which scrolls to them: Tab goes from
    // the depth of field through them in their order, and each has the caption as its name.
    void tabReachesTheEntriesInTheirOrder()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        auto* pages = control<QTabWidget>(app.BokehSettings, "PageControl1");
        auto* area = control<QScrollArea>(app.BokehSettings, "TabSheet3Scroll");
        pages->setCurrentWidget(area);
        const std::vector<setting> order{setting::focal_length, setting::f_number, setting::focus_distance,
                                         setting::sensor_width, setting::depth_near, setting::depth_far,
                                         setting::cats_eye, setting::grain, setting::depth_refine, setting::depth_matting};
        control<QLineEdit>(app.BokehSettings, "EditDepthOfField")->setFocus();
        for (const setting id : order) {
            // The focus mask and its button come between the depth of field and the lens.
            for (int i = 0; i < 4 && QApplication::focusWidget()->accessibleName() != QString::fromLatin1(setting_info(id).caption); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* reached = QApplication::focusWidget();
            QCOMPARE(reached->accessibleName(), QString::fromLatin1(setting_info(id).caption));
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(reached);
            QVERIFY(accessible && !accessible->text(QAccessible::Description).isEmpty());
            const QRect in_view(reached->mapTo(area->viewport(), QPoint(0, 0)), reached->size());
            QVERIFY2(area->viewport()->rect().contains(in_view), setting_info(id).key);
        }
    }

    // The live preview follows the lens, the cat's eye and the grain; a text a run refuses gives
    // no preview, and Apply then says what the command line says, naming the option, with the
    // entry shown.
    void previewFollowsAndRefusalsNameTheOption()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 64, 48);
        const QString depth = app.folder.filePath(QStringLiteral("depth.png"));
        put_file(QFile::encodeName(depth).toStdString(), depth_ramp_png(64, 48));
        settings_texts texts = app.BokehSettings.texts();
        texts[setting::depth] = QFile::encodeName(depth).toStdString();
        for (const auto& [id, text] : LENS_TEXTS) texts[id] = text;
        // The cat's eye, which takes the most time, comes last.
        texts[setting::cats_eye] = "0";
        app.BokehSettings.set_texts(texts);
        std::vector<QImage> previews{previewed(app)};
        QVERIFY(!previews.back().isNull());
        for (const auto& [name, text] : {std::pair{"EditFNumber", "8"}, std::pair{"ComboBoxGrain", "3"}, std::pair{"EditCatsEye", "0.4"}}) {
            QWidget* entry = control<QWidget>(app.BokehSettings, name);
            QLineEdit* edit = qobject_cast<QComboBox*>(entry) ? qobject_cast<QComboBox*>(entry)->lineEdit() : qobject_cast<QLineEdit*>(entry);
            edit->setText(QString::fromLatin1(text));
            previews.push_back(previewed(app));
            QVERIFY2(!previews.back().isNull() && previews.back() != previews[previews.size() - 2], name);
        }

        const struct {
            const char* entry;
            const char* text;
            const char* message;
        } refusals[] = {
            {"EditFocusDistance", "0.05",
             "The focus distance (--focus-distance) must be farther than the focal length, 0.085 m, not 0.05 m: no lens "
             "focuses closer."},
            {"EditDepthFar", "0.5", "The farthest distance (--depth-far) must be beyond the nearest (--depth-near), not 0.5 m beside 1 m."},
            {"ComboBoxGrain", "lots", "The grain (--grain) must be auto, off or an amount from 0 to 4, not lots."},
        };
        control<QLineEdit>(app.BokehSettings, "EditCatsEye")->setText(QStringLiteral("0"));
        auto* pages = control<QTabWidget>(app.BokehSettings, "PageControl1");
        for (const auto& refused : refusals) {
            QWidget* entry = control<QWidget>(app.BokehSettings, refused.entry);
            auto* combo = qobject_cast<QComboBox*>(entry);
            QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(entry);
            const QString before = edit->text();
            edit->setText(QString::fromLatin1(refused.text));
            QVERIFY2(previewed(app).isNull(), refused.entry);
            pages->setCurrentIndex(0);
            app.messages.boxes.clear();
            app.apply();
            QCOMPARE(app.messages.boxes.size(), std::size_t{1});
            QCOMPARE(app.messages.boxes[0].text, QString::fromLatin1(refused.message));
            QCOMPARE(pages->tabText(pages->currentIndex()), QStringLiteral("Aperture"));
            QVERIFY2(edit->hasFocus() && edit->property("refused").toBool(), refused.entry);
            edit->setText(before);
            QVERIFY(!edit->property("refused").toBool());
        }
    }
};

QTEST_MAIN(LensTest)
#include "test_ui_lens.moc"

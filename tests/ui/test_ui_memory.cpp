/*
 * Drives the program's forms to check what they remember: window size, entry texts, recent files
 * and folders from one start to the next, and settings kept in files and presets. Texts go in
 * through an entry or through a settings file picked from the presets menu, and come out as the
 * panel's texts(), compared whole or by key. Answers for the file dialogs are set in the fixture's
 * path fields before the menu item that asks for them is triggered. Two app_forms given one
 * settings folder play two starts, the first exiting and going out of scope before the second is
 * built.
 */
#include "focus_handles.h"
#include "forms_fixture.h"
#include "image_control.h"
#include "jpeg_fixtures.h"
#include "settings_file.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QtTest>

namespace {

// The menu's texts in its own order, each with its number and mnemonic, as in "&1 photo.jpg".
QStringList recent_items(const app_forms& app)
{
    QStringList items;
    for (const QAction* action : control<QMenu>(app.Marvane, "OpenRecent1")->actions()) items << action->text();
    return items;
}

QLineEdit* entry(const app_forms& app, const char* name)
{
    return control<QLineEdit>(app.BokehSettings, name);
}

// Triggers the item of the panel's presets menu captioned `caption`, as the menu shows it
// when opened.
void choose_from_presets(const app_forms& app, const QString& caption)
{
    QMenu* menu = control<QToolButton>(app.BokehSettings, "ButtonPresets")->menu();
    // The menu is not popped up here, so the signal is sent by hand: a handler that fills the menu
    // on opening then runs before actions() is read.
    emit menu->aboutToShow();
    for (QAction* action : menu->actions())
        if (action->text() == caption) {
            // The first match ends the search, so no action is touched after its handler has run,
            // even if that handler changes the menu.
            action->trigger();
            return;
        }
    // QFAIL records the failure and returns from this helper only; the calling test goes on, and
    // its later checks may fail as well.
    QFAIL(qPrintable(QStringLiteral("no preset item ") + caption));
}

void restore_defaults(const app_forms& app)
{
    choose_from_presets(app, QStringLiteral("Restore Defaults"));
}

// Writes `text` into a settings file `name` of the app's folder; its path.
QString settings_file(const app_forms& app, const char* name, const char* text)
{
    const QString path = app.folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    // QFAIL holds a plain return and does not compile in a function that gives a value, so a
    // failed write ends the whole program through qFatal instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0) qFatal("cannot write %s", name);
    return path;
}

QString presets_folder(const app_forms& app)
{
    return QDir(app.settings_folder.path()).filePath(QStringLiteral("Marvane/presets"));
}

} // namespace

class MemoryTest : public QObject {
    Q_OBJECT

private slots:
    // The settings folder is all that the two starts share, so whatever the second one finds must
    // have been written there by the first.
    void nextStartFindsWhatWasLeft()
    {
        // Declared outside the inner block, so that the folder outlives the first forms and is
        // still there for the second.
        QTemporaryDir settings;
        QString photo;
        {
            app_forms first(settings.path());
            // The window must have been shown, or the check after Exit1 that it is no longer
            // visible would prove nothing.
            QVERIFY(QTest::qWaitForWindowExposed(&first.Marvane));
            first.open_photo(QStringLiteral("photo.jpg"), 300, 200);
            photo = first.folder.filePath(QStringLiteral("photo.jpg"));
            entry(first, "EditBokehRadius")->setText(QStringLiteral("33"));
            entry(first, "EditGamma")->setText(QStringLiteral("4,,"));  // as typed, even half-typed
            control<QComboBox>(first.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("1024"));
            first.wait_idle();
            first.Marvane.resize(1000, 700);
            first.trigger("Exit1");
            QVERIFY(!first.Marvane.isVisible());
        }
        app_forms next(settings.path());
        QVERIFY(QTest::qWaitForWindowExposed(&next.Marvane));
        QCOMPARE(next.Marvane.size(), QSize(1000, 700));
        // Starts out with the default texts, so comparing the whole also shows that no setting but
        // these three differs from its default.
        settings_texts want;
        want[setting::radius] = "33";
        want[setting::gamma] = "4,,";
        want[setting::fft_size] = "1024";
        QVERIFY(next.BokehSettings.texts() == want);
        QCOMPARE(recent_items(next), QStringList{QStringLiteral("&1 photo.jpg")});
        // No path is given: the call is made for the folder the dialog is offered, which must be
        // that of the photo opened in the first start.
        next.open(QString());
        QCOMPARE(next.open_dialog_folder, QFileInfo(photo).absolutePath());
    }

    // A focus band read from a settings file stays in effect until the defaults come back,
    // and the next start begins without it.
    void settingsWithoutAnEntryStayUntilTheDefaultsReturn()
    {
        QTemporaryDir settings;
        const std::string no_band = setting_info(setting::focus_band).default_text;
        {
            app_forms first(settings.path());
            first.settings_open_path = settings_file(first, "band.txt", "focus_band = 10,20\nblades = 5\n");
            choose_from_presets(first, QStringLiteral("Load Settings File..."));
            // Typing in one entry must leave the loaded band and blades as they are. It also gives
            // the next start a text to keep, the radius 9, beside the band it must drop.
            entry(first, "EditBokehRadius")->setText(QStringLiteral("9"));
            QCOMPARE(first.BokehSettings.texts()[setting::focus_band], std::string("10,20"));
            QCOMPARE(first.BokehSettings.texts()[setting::num_blades], std::string("5"));
            first.trigger("Exit1");
        }
        app_forms next(settings.path());
        QCOMPARE(next.BokehSettings.texts()[setting::focus_band], no_band);
        QCOMPARE(next.BokehSettings.texts()[setting::radius], std::string("9"));
        // This start began without a band, so one is loaded again; otherwise Restore Defaults
        // would have nothing to take away.
        next.settings_open_path = settings_file(next, "band.txt", "focus_band = 10,20\n");
        choose_from_presets(next, QStringLiteral("Load Settings File..."));
        restore_defaults(next);
        QCOMPARE(next.BokehSettings.texts()[setting::focus_band], no_band);
    }

    // The regions a settings file names show in their entries, in the menu and as handles on
    // the picture, at the photo's place; each check box clears its region.
    void regionsFromASettingsFileShowAndCanBeCleared()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 800, 600);
        app.settings_open_path =
            settings_file(app, "regions.txt", "focus_ellipse = 300,200,80,40,15,12\nfocus_band = 100,160,8,-20\n");
        choose_from_presets(app, QStringLiteral("Load Settings File..."));
        // The file gives the band by its two edges, the entries by middle and width: (100 + 160) /
        // 2 = 130 and 160 - 100 = 60. The ellipse's numbers reach their entries unchanged. The
        // order differs between the two: the ellipse ends with angle and feather (15, 12), the
        // band with feather and angle (8, -20).
        const struct {
            const char* entry;
            const char* text;
        } shown[] = {{"EditEllipseCentreX", "300"}, {"EditEllipseCentreY", "200"}, {"EditEllipseRadiusX", "80"},
                     {"EditEllipseRadiusY", "40"},  {"EditEllipseAngle", "15"},    {"EditEllipseFeather", "12"},
                     {"EditBandMiddle", "130"},     {"EditBandWidth", "60"},       {"EditBandAngle", "-20"},
                     {"EditBandFeather", "8"}};
        for (const auto& s : shown) QCOMPARE(entry(app, s.entry)->text(), QString::fromLatin1(s.text));
        QVERIFY(control<QAction>(app.Marvane, "FocusEllipse1")->isChecked());
        QVERIFY(control<QAction>(app.Marvane, "FocusBand1")->isChecked());
        // The photo shows at 512 of its 800 pixels' width, times the zoom.
        const auto* handles = control<focus_handles>(app.Marvane, "FocusHandles");
        // The zoom comes first to keep the sum in floating point, as 512 / 800 alone would be 0 in
        // whole numbers. At zoom 1 the scale is 0.64, which puts the ellipse's centre (300, 200)
        // at (192, 128).
        const double scale = control<image_control>(app.Marvane, "Image1")->zoom() * 512 / 800;
        const std::optional<QPointF> centre = handles->handle_position(focus_handles::handle::ellipse_centre);
        QVERIFY(centre && std::abs(centre->x() - 300 * scale) < 1e-9 && std::abs(centre->y() - 200 * scale) < 1e-9);

        // One region is cleared by its check box, the other by its menu item, which is checked and
        // so toggles off. With both gone no handle is left to show.
        control<QCheckBox>(app.BokehSettings, "CheckBoxFocusEllipse")->setChecked(false);
        app.trigger("FocusBand1");
        QCOMPARE(app.BokehSettings.texts()[setting::focus_ellipse], std::string());
        QCOMPARE(app.BokehSettings.texts()[setting::focus_band], std::string());
        QCOMPARE(entry(app, "EditEllipseCentreX")->text(), QString());
        QVERIFY(!handles->isVisible());
    }

    // After ten photos the list holds 10 down to 3. Opening photo5 again moves it to the top
    // instead of listing it twice, so the other seven keep their order and photo3 stays last.
    void recentFilesKeepTheLastEightLatestFirst()
    {
        app_forms app;
        for (int i = 1; i <= 10; ++i) app.open_photo(QStringLiteral("photo%1.jpg").arg(i), 40, 30);
        app.open(app.folder.filePath(QStringLiteral("photo5.jpg")));
        QCOMPARE(recent_items(app), QStringList({"&1 photo5.jpg", "&2 photo10.jpg", "&3 photo9.jpg", "&4 photo8.jpg",
                                                  "&5 photo7.jpg", "&6 photo6.jpg", "&7 photo4.jpg", "&8 photo3.jpg"}));
        // Index 2 is the third item, "&3 photo9.jpg"; opening from the menu moves a photo to the
        // top too.
        control<QMenu>(app.Marvane, "OpenRecent1")->actions()[2]->trigger();
        app.wait_idle();
        QCOMPARE(app.Marvane.document().view().opened_path,
                 QFile::encodeName(app.folder.filePath(QStringLiteral("photo9.jpg"))).toStdString());
        QCOMPARE(recent_items(app).first(), QStringLiteral("&1 photo9.jpg"));
    }

    void saveProposesTheFolderSavedToLast()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QDir(app.folder.path()).mkdir(QStringLiteral("results"));
        app.save_path = app.folder.filePath(QStringLiteral("results/first.jpg"));
        app.trigger("SaveAs1");
        // The second save is made for the path it proposes: the folder of the first save, but a
        // name made from the photo's, not the "first.jpg" chosen before.
        app.trigger("SaveAs1");
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("results/photo_marvane.jpg")));
    }

    // A preset overwrites the look but not the radius: the typed 7 stays, while the boost of 3
    // goes back to 0 although this preset is about blades.
    void builtInPresetSetsItsWholeLook()
    {
        app_forms app;
        entry(app, "EditBokehRadius")->setText(QStringLiteral("7"));
        entry(app, "EditHilightBoost")->setText(QStringLiteral("3"));
        choose_from_presets(app, QStringLiteral("6 Curved Blades"));
        const settings_texts texts = app.BokehSettings.texts();
        QCOMPARE(texts[setting::num_blades], std::string("6"));
        QCOMPARE(texts[setting::blade_curvature], std::string("0.5"));
        QCOMPARE(texts[setting::radius], std::string("7"));
        QCOMPARE(texts[setting::boost], std::string("0"));
        choose_from_presets(app, QStringLiteral("Night Lights"));
        QCOMPARE(app.BokehSettings.texts()[setting::clarify], std::string("true"));
        QVERIFY(app.messages.boxes.empty());
    }

    void savedPresetIsListedAndReadsBackAsTheCliReadsIt()
    {
        app_forms app;
        entry(app, "EditBokehRadius")->setText(QStringLiteral("12"));
        entry(app, "EditNumBlades")->setText(QStringLiteral("7"));
        const settings_texts saved = app.BokehSettings.texts();
        app.settings_save_path = QDir(presets_folder(app)).filePath(QStringLiteral("Seven.txt"));
        choose_from_presets(app, QStringLiteral("Save Preset..."));
        QCOMPARE(app.proposed_settings_path, QDir(presets_folder(app)).filePath(QStringLiteral("My Preset.txt")));
        settings_texts read;
        read_settings_file(QFile::encodeName(app.settings_save_path).toStdString(), read);
        QVERIFY(read == saved);

        // The defaults come back first, or the texts would equal the saved ones even if choosing
        // the preset did nothing.
        restore_defaults(app);
        choose_from_presets(app, QStringLiteral("Seven"));
        QVERIFY(app.BokehSettings.texts() == saved);

        // A name given without ".txt" gets it, so that the menu lists the preset.
        app.settings_save_path = QDir(presets_folder(app)).filePath(QStringLiteral("Eight"));
        choose_from_presets(app, QStringLiteral("Save Preset..."));
        QVERIFY(QFile::exists(app.settings_save_path + QStringLiteral(".txt")));
        choose_from_presets(app, QStringLiteral("Eight"));
        QVERIFY(app.messages.boxes.empty());
    }

    // Each row pairs a menu item with the end of the message it must bring. The ":2:" is the line
    // number counted from 1: "radius = abc" stands second in bad.txt.
    void settingsThatCannotBeReadChangeNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("loading a bad line") << "Load Settings File..." << ":2: radius: 'abc' is not a valid floating point value";
        QTest::newRow("saving a bad entry") << "Save Preset..." << "gamma: 'x' is not a valid floating point value";
    }

    void settingsThatCannotBeReadChangeNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        app_forms app;
        // The good line comes before the bad one, so a reader that applied lines as it went would
        // leave 5 blades behind and fail the comparison with the texts before.
        app.settings_open_path = settings_file(app, "bad.txt", "blades = 5\nradius = abc\n");
        app.settings_save_path = app.folder.filePath(QStringLiteral("saved.txt"));
        if (command.startsWith(QLatin1String("Save"))) entry(app, "EditGamma")->setText(QStringLiteral("x"));
        // Taken after the bad gamma is typed, since a refused save must leave even that text in
        // its entry.
        const settings_texts before = app.BokehSettings.texts();
        choose_from_presets(app, command);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY2(app.messages.boxes[0].text.endsWith(message), qPrintable(app.messages.boxes[0].text));
        QVERIFY(app.BokehSettings.texts() == before);
        QVERIFY(!QFile::exists(app.settings_save_path));
    }

    // The expected texts are the defaults with the size 256 alone put in, so the radius and the
    // blades must go back while the size stays.
    void restoreDefaultsKeepsTheWorkingSize()
    {
        app_forms app;
        entry(app, "EditBokehRadius")->setText(QStringLiteral("7"));
        entry(app, "EditNumBlades")->setText(QStringLiteral("6"));
        control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("256"));
        restore_defaults(app);
        settings_texts want;
        want[setting::fft_size] = "256";
        QVERIFY(app.BokehSettings.texts() == want);
    }
};

// Supplies main(), which makes the application object and runs the private slots. The moc file has
// to be included after it because the Q_OBJECT class is declared in this source file, not in a
// header.
QTEST_MAIN(MemoryTest)
#include "test_ui_memory.moc"

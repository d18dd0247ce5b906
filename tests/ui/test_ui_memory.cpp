#include "forms_fixture.h"
#include "jpeg_fixtures.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QtTest>

namespace {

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

void restore_defaults(const app_forms& app)
{
    const QToolButton* presets = control<QToolButton>(app.BokehSettings, "ButtonPresets");
    for (QAction* action : presets->menu()->actions())
        if (action->objectName() == QLatin1String("RestoreDefaults")) action->trigger();
}

} // namespace

class MemoryTest : public QObject {
    Q_OBJECT

private slots:
    void nextStartFindsWhatWasLeft()
    {
        QTemporaryDir settings;
        QString photo;
        {
            app_forms first(settings.path());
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
        settings_texts want;
        want[setting::radius] = "33";
        want[setting::gamma] = "4,,";
        want[setting::fft_size] = "1024";
        QVERIFY(next.BokehSettings.texts() == want);
        QCOMPARE(recent_items(next), QStringList{QStringLiteral("&1 photo.jpg")});
        next.open(QString());
        QCOMPARE(next.open_dialog_folder, QFileInfo(photo).absolutePath());
    }

    void recentFilesKeepTheLastEightLatestFirst()
    {
        app_forms app;
        for (int i = 1; i <= 10; ++i) app.open_photo(QStringLiteral("photo%1.jpg").arg(i), 40, 30);
        app.open(app.folder.filePath(QStringLiteral("photo5.jpg")));
        QCOMPARE(recent_items(app), QStringList({"&1 photo5.jpg", "&2 photo10.jpg", "&3 photo9.jpg", "&4 photo8.jpg",
                                                  "&5 photo7.jpg", "&6 photo6.jpg", "&7 photo4.jpg", "&8 photo3.jpg"}));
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
        app.trigger("SaveAs1");
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("results/photo_marvane.jpg")));
    }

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

QTEST_MAIN(MemoryTest)
#include "test_ui_memory.moc"

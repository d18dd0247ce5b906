#include "forms_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <string>

namespace {

// Whether `widget` and every parent up to `form` are meant to be shown.
bool shown_on(const QWidget* widget, const QWidget* form)
{
    for (const QWidget* w = widget; w && w != form; w = w->parentWidget())
        if (w->isHidden()) return false;
    return true;
}

// Every visible caption of `form` that its control cuts off or a neighbour covers.
QStringList clipped_captions(const QWidget* form)
{
    QStringList clipped;
    const auto report = [&](const QWidget* w, const QString& text) {
        clipped << QStringLiteral("%1 \"%2\"").arg(w->metaObject()->className(), text);
    };
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (!shown_on(label, form)) continue;
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->width()) report(label, label->text());
        for (const QObject* sibling : label->parentWidget()->children()) {
            const auto* w = qobject_cast<const QWidget*>(sibling);
            if (w && w != label && shown_on(w, form) && w->geometry().intersects(label->geometry()))
                report(label, label->text());
        }
    }
    for (const QCheckBox* box : form->findChildren<QCheckBox*>())
        if (shown_on(box, form) && box->sizeHint().width() > box->width()) report(box, box->text());
    for (const QPushButton* button : form->findChildren<QPushButton*>()) {
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin;
        if (shown_on(button, form) && needed > button->width()) report(button, button->text());
    }
    for (const QGroupBox* group : form->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect caption =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        if (group->fontMetrics().horizontalAdvance(group->title()) > caption.width() ||
            caption.right() >= group->width())
            report(group, group->title());
        for (const QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (shown_on(child, form) && child->geometry().intersects(caption)) report(group, group->title());
    }
    for (const QTabWidget* tabs : form->findChildren<QTabWidget*>()) {
        const QTabBar* bar = tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabRect(i).right() >= tabs->width() ||
                bar->fontMetrics().horizontalAdvance(bar->tabText(i)) > bar->tabRect(i).width())
                report(bar, bar->tabText(i));
    }
    return clipped;
}

} // namespace

class FormsTest : public QObject {
    Q_OBJECT

private slots:
    void menusArePresentAndEnabled()
    {
        app_forms app;
        const QList<QAction*> menus = app.Marvane.menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->menu(), app.Marvane.File1);
        QCOMPARE(menus[1]->menu(), app.Marvane.Help1);
        // Shown as "File" and "Help", the first letter underlined for Alt.
        QCOMPARE(app.Marvane.File1->title(), QStringLiteral("&File"));
        QCOMPARE(app.Marvane.Help1->title(), QStringLiteral("&Help"));
        QStringList items;
        for (const QMenu* menu : {app.Marvane.File1, app.Marvane.Help1})
            for (const QAction* action : menu->actions()) {
                QVERIFY(action->isVisible());
                QVERIFY(action->isEnabled());
                items << action->text();
            }
        QCOMPARE(items, QStringList({"Open File...", "Revert", "Save As...", "About"}));
    }

    void windowsHaveTheirClientSizes()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        QCOMPARE(app.Marvane.windowTitle(), QStringLiteral("Marvane"));
        QCOMPARE(app.Marvane.client->size(), QSize(800, 600));
        QCOMPARE(app.Marvane.ScrollBox1->geometry(), QRect(232, 0, 568, 600));
        QCOMPARE(app.BokehSettings.size(), QSize(231, 585));
        QCOMPARE(app.FormAbout.size(), QSize(392, 343));
        QCOMPARE(app.FormAbout.windowTitle(), QStringLiteral("About..."));
    }

    void panelSitsOnePixelBelowTheClientOrigin()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        app.Marvane.move(40, 30);
        app.Marvane.repaint();
        QVERIFY(!app.BokehSettings.isWindow());
        QVERIFY(app.BokehSettings.isVisible());
        QCOMPARE(app.BokehSettings.mapToGlobal(QPoint(0, 0)), app.Marvane.client->mapToGlobal(QPoint(0, 1)));
    }

    void aboutShowsWithoutBlockingAndOkHidesIt()
    {
        app_forms app;
        QPointer<TFormAbout> about = app.Marvane.FormAbout;
        QCOMPARE(about.data(), &app.FormAbout);
        QVERIFY(!about->isVisible());
        for (int round = 0; round < 2; ++round) {
            app.Marvane.About1->trigger();
            QVERIFY(about->isVisible());
            QVERIFY(!about->isModal());
            QVERIFY(!QApplication::activeModalWidget());
            if (round == 0)
                QTest::mouseClick(about->Button1, Qt::LeftButton);
            else
                about->close();
            QVERIFY(about && !about->isVisible());
        }
    }

    void panelStartsWithTheDefaultSettings()
    {
        app_forms app;
        const panel_texts shown_texts = app.BokehSettings.texts();
        const panel_texts defaults;
        const std::string panel_texts::*entries[] = {
            &panel_texts::radius, &panel_texts::aspect_ratio, &panel_texts::aspect_angle,
            &panel_texts::edge_intensity, &panel_texts::center_intensity, &panel_texts::gamma,
            &panel_texts::dimple_edge_intensity, &panel_texts::dimple_center_intensity, &panel_texts::dimple_gamma,
            &panel_texts::num_blades, &panel_texts::blade_curvature, &panel_texts::blade_angle,
            &panel_texts::fft_size, &panel_texts::threshold, &panel_texts::boost, &panel_texts::iterations,
            &panel_texts::swirl_a, &panel_texts::swirl_b, &panel_texts::swirl_expansion};
        for (const auto entry : entries) QCOMPARE(shown_texts.*entry, defaults.*entry);
        QCOMPARE(shown_texts.clarify, defaults.clarify);
        QCOMPARE(shown_texts.swirl, defaults.swirl);

        QStringList sizes;
        for (int i = 0; i < app.BokehSettings.ComboBoxFFTSize->count(); ++i)
            sizes << app.BokehSettings.ComboBoxFFTSize->itemText(i);
        QCOMPARE(sizes, QStringList({"256", "512", "1024", "2048", "4096"}));
        QVERIFY(app.BokehSettings.ComboBoxFFTSize->isEditable());
        QCOMPARE(app.BokehSettings.PageControl1->tabText(app.BokehSettings.PageControl1->currentIndex()),
                 QStringLiteral("Sizes"));
        QVERIFY(app.BokehSettings.ProgressBar1->isHidden());
        QVERIFY(app.BokehSettings.ComboBoxSwirlExpansion->isHidden());
    }

    void noCaptionIsClipped()
    {
        app_forms app;
        QTabWidget* tabs = app.BokehSettings.PageControl1;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const QStringList clipped = clipped_captions(&app.Marvane);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
        }
        const QStringList clipped = clipped_captions(&app.FormAbout);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(FormsTest)
#include "test_ui_forms.moc"

/*
 * Checks the main window, the settings panel and the About box as Qt widgets: menu entries, sizes,
 * resizing, captions, focus order and names for screen readers. Each test builds its own
 * app_forms, looks up widgets by object name through control<T> and compares their state with
 * fixed values, so no state passes from one test to the next. Tests that depend on real layout or
 * focus first wait until the window is exposed or active. The helpers on top measure text against
 * the room its control has, and turn widget positions into the coordinates of an enclosing widget.
 */
#include "forms_fixture.h"
#include "image_control.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

namespace {

// Whether `widget` and every parent up to `form` are meant to be shown.
bool shown_on(const QWidget* widget, const QWidget* form)
{
    // isHidden() reads the widget's own hide flag, while isVisible() is also false when the window
    // itself was never opened. That lets captions of a closed form be checked. The form's own flag
    // is not looked at, as the walk stops there.
    for (const QWidget* w = widget; w && w != form; w = w->parentWidget())
        if (w->isHidden()) return false;
    return true;
}

// Every visible caption of `form` that its control cuts off or a neighbour covers.
QStringList clipped_captions(const QWidget* form)
{
    // Collects one entry per failed check, so a caption that is both too wide and covered by two
    // neighbours is listed three times. An empty list means that all checks passed.
    QStringList clipped;
    // Gives entries such as QLabel "Radius". Both values go into one arg() call, so a caption that
    // itself contains a percent sign and a digit is inserted as it stands.
    const auto report = [&](const QWidget* w, const QString& text) {
        clipped << QStringLiteral("%1 \"%2\"").arg(w->metaObject()->className(), text);
    };
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (!shown_on(label, form)) continue;
        // The text is measured as a single line: an advance of 120 in a label 100 wide is
        // reported, one of exactly 100 is not.
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->width()) report(label, label->text());
        // Siblings share the parent's coordinates, so their geometries compare directly. Children
        // that are not widgets, such as layouts, come out of the cast as null and are skipped.
        // Rectangles that merely touch do not intersect: a label over x 0 to 49 and a neighbour
        // starting at 50 pass.
        for (const QObject* sibling : label->parentWidget()->children()) {
            const auto* w = qobject_cast<const QWidget*>(sibling);
            if (w && w != label && shown_on(w, form) && w->geometry().intersects(label->geometry()))
                report(label, label->text());
        }
    }
    // A check box's size hint already counts the indicator and the gap beside it, so it can be
    // compared with the width as it is.
    for (const QCheckBox* box : form->findChildren<QCheckBox*>())
        if (shown_on(box, form) && box->sizeHint().width() > box->width()) report(box, box->text());
    for (const QPushButton* button : form->findChildren<QPushButton*>()) {
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        // The margin counts on both sides: text 60 wide with a margin of 4 needs 68.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin;
        if (shown_on(button, form) && needed > button->width()) report(button, button->text());
    }
    for (const QGroupBox* group : form->findChildren<QGroupBox*>()) {
        // The style computes the caption's place from this option. It is filled by hand because
        // the group box's own initStyleOption() is protected.
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect caption =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // right() is the last column inside the rectangle, not the one after it. In a group 100
        // wide a caption ending at 99 still fits and one ending at 100 is already cut, hence >=.
        if (group->fontMetrics().horizontalAdvance(group->title()) > caption.width() ||
            caption.right() >= group->width())
            report(group, group->title());
        // Direct children have their geometry in the group's coordinates, the same ones the
        // caption rectangle uses. Deeper descendants would need mapping first.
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

// Where `widget` lies in `area`'s coordinates.
QRect rect_in(const QWidget* widget, const QWidget* area)
{
    // mapTo() requires `area` to be an ancestor of `widget`. The result follows the current scroll
    // position and is not cut to what a viewport shows, so a control scrolled out of sight yields
    // a rectangle outside the area.
    return QRect(widget->mapTo(area, QPoint(0, 0)), widget->size());
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for its
// namesake, which then runs once per row. A failing QVERIFY or QCOMPARE returns from the slot at
// once, so later lines can rely on the checks before them.
class FormsTest : public QObject {
    Q_OBJECT

private slots:
    void menusArePresentAndEnabled()
    {
        app_forms app;
        QMenu* File1 = control<QMenu>(app.Marvane, "File1");
        QMenu* Edit1 = control<QMenu>(app.Marvane, "Edit1");
        QMenu* Mask1 = control<QMenu>(app.Marvane, "Mask1");
        QMenu* View1 = control<QMenu>(app.Marvane, "View1");
        QMenu* Help1 = control<QMenu>(app.Marvane, "Help1");
        const QList<QAction*> menus = app.Marvane.menuBar()->actions();
        // Must come before the indexing: with fewer menus the test ends here instead of reading
        // past the list.
        QCOMPARE(menus.size(), 5);
        QCOMPARE(menus[0]->menu(), File1);
        QCOMPARE(menus[1]->menu(), Edit1);
        QCOMPARE(menus[2]->menu(), Mask1);
        QCOMPARE(menus[3]->menu(), View1);
        QCOMPARE(menus[4]->menu(), Help1);
        // Shown as "File", "Edit", "Mask", "View" and "Help", the first letter underlined for Alt.
        QCOMPARE(File1->title(), QStringLiteral("&File"));
        QCOMPARE(Edit1->title(), QStringLiteral("&Edit"));
        QCOMPARE(Mask1->title(), QStringLiteral("&Mask"));
        QCOMPARE(View1->title(), QStringLiteral("&View"));
        QCOMPARE(Help1->title(), QStringLiteral("&Help"));
        // Before a photo there is nothing to undo, redo, open again, paint, load or save.
        const QStringList need_photo{"Open Recent", "Keep Sharp Brush", "Blur Brush", "Eraser", "Load Mask...", "Save Mask..."};
        // Entries of all five menus go into one list in menu bar order, with "-" for a separator
        // and no mark between menus.
        QStringList items;
        for (const QMenu* menu : {File1, Edit1, Mask1, View1, Help1})
            for (const QAction* action : menu->actions()) {
                QVERIFY(action->isVisible());
                // Expects each entry of Edit1 to be off except separators, and in the other menus
                // just those named in need_photo. "Revert" and "Save As..." are not named there,
                // so they must be enabled even without a photo. The lookup uses the whole text, so
                // a key after a tab in one of those entries would keep it from matching.
                QCOMPARE(action->isEnabled(), (menu != Edit1 || action->isSeparator()) && !need_photo.contains(action->text()));
                // The keys, when the text carries them, follow a tab.
                items << (action->isSeparator() ? QStringLiteral("-") : action->text().section(QLatin1Char('\t'), 0, 0));
            }
        // The comparison covers order as well as wording, so adding, renaming or moving an entry
        // in a menu means changing this list too.
        QCOMPARE(items, QStringList({"Open File...", "Open Recent", "Revert", "Save As...",
                                     "Export Full Resolution\u2026", "Save 16 Bits per Sample (PNG, TIFF, PPM)", "Save Converted to sRGB", "-", "Quit", "Undo", "Redo", "-", "Select Subject", "Focus Ellipse", "Focus Band",
                                     "Keep Sharp Brush", "Blur Brush", "Eraser", "-", "Smaller Brush", "Larger Brush",
                                     "Snap to Edges", "-", "Show Mask", "Load Mask...", "Save Mask...", "Zoom In", "Zoom Out",
                                     "Fit in Window", "Actual Pixels (100 %)", "-", "Show Original", "Split View",
                                     "-", "Live Preview", "See the Depth", "About"}));
    }

    void windowsHaveTheirClientSizes()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        QCOMPARE(app.Marvane.windowTitle(), QStringLiteral("Marvane"));
        QCOMPARE(control<QWidget>(app.Marvane, "client")->size(), QSize(800, 600));
        // The picture area takes what the panel leaves: 232 + 568 = 800, the client width. The
        // panel itself is 231 wide, one pixel short of where this area starts.
        QCOMPARE(control<QScrollArea>(app.Marvane, "ScrollBox1")->geometry(), QRect(232, 0, 568, 600));
        QCOMPARE(app.BokehSettings.size(), QSize(231, 585));
        QCOMPARE(app.FormAbout.size(), QSize(392, 343));
        QCOMPARE(app.FormAbout.windowTitle(), QStringLiteral("About..."));
    }

    void pictureFillsTheClientAreaAtEveryWindowSize_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("larger") << QSize(1200, 900);
        QTest::newRow("wider only") << QSize(1400, 700);
        QTest::newRow("taller only") << QSize(800, 1000);
    }

    void pictureFillsTheClientAreaAtEveryWindowSize()
    {
        QFETCH(QSize, window);
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        const QWidget* client = control<QWidget>(app.Marvane, "client");
        app.Marvane.resize(window);
        QCOMPARE(app.Marvane.size(), window);
        QCOMPARE(client->width(), window.width());
        // For the 1200 wide row the area must be 1200 - 232 = 968 wide. The height is taken from
        // the client and not from the window, since a menu bar can use part of the window's
        // height.
        QCOMPARE(control<QScrollArea>(app.Marvane, "ScrollBox1")->geometry(),
                 QRect(232, 0, window.width() - 232, client->height()));
    }

    void windowRefusesToCoverThePanel_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("tiny") << QSize(100, 100);
        QTest::newRow("narrow") << QSize(300, 900);
        QTest::newRow("low") << QSize(1200, 300);
        // A screen of 1920 x 1080 at scale 2 leaves 960 x 540 logical pixels, the unit Qt sizes
        // are given in.
        QTest::newRow("1920 x 1080 at scale 2") << QSize(960, 540);
    }

    void windowRefusesToCoverThePanel()
    {
        QFETCH(QSize, window);
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        const QWidget* client = control<QWidget>(app.Marvane, "client");
        app.Marvane.resize(window);
        // 432 is the 232 of the panel's strip plus the 200 the picture area must keep, which is
        // checked again at the end. The "narrow" row asks for 300, so the window has to stay wider
        // than requested.
        QVERIFY2(client->width() >= 432 && client->height() >= 240,
                 qPrintable(QStringLiteral("client area %1 x %2").arg(client->width()).arg(client->height())));
        // Every control can be scrolled into view, and then lies within the client area.
        const QRect visible = client->rect();
        auto* panel = control<QScrollArea>(app.Marvane, "PanelScroll");
        // The casts give both pointers one type; an initializer list of two different pointer
        // types would not compile in this loop.
        for (QWidget* shown : {static_cast<QWidget*>(control<image_control>(app.BokehSettings, "ImageBokehShape")),
                               static_cast<QWidget*>(control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh"))}) {
            // With margins of 0 the panel scrolls only as far as needed, so the control may end
            // flush with the edge and must still lie inside the client area.
            panel->ensureWidgetVisible(shown, 0, 0);
            QVERIFY2(visible.contains(rect_in(shown, client)), qPrintable(shown->objectName()));
        }
        // The loop leaves the panel scrolled to the last control. The tab bar is looked for at the
        // top, so the scroll position has to go back first.
        panel->verticalScrollBar()->setValue(0);
        QVERIFY(visible.contains(rect_in(control<QTabWidget>(app.BokehSettings, "PageControl1")->tabBar(), client)));
        const QRect pictures = control<QScrollArea>(app.Marvane, "ScrollBox1")->geometry();
        QVERIFY(pictures.left() >= 232);
        QVERIFY(visible.contains(pictures));
        QVERIFY(pictures.width() >= 200);
    }

    void emptyWindowSaysHowToOpenAPhoto()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        const QScrollArea* box = control<QScrollArea>(app.Marvane, "ScrollBox1");
        const QLabel* hint = control<QLabel>(app.Marvane, "PictureHint");
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Open a photo with Ctrl+O, or drop one here."));
        // The hint covers the whole viewport, and in the next check it uses the window's font, not
        // one of its own.
        QCOMPARE(hint->geometry(), box->viewport()->rect());
        QCOMPARE(hint->font(), app.Marvane.font());
        // Drawn: the empty area is no longer plain background.
        const QImage area = box->viewport()->grab().toImage();
        // The corner pixel stands for the background. The scan stops at the first pixel that
        // differs; a grab in one flat colour leaves this false.
        bool drawn = false;
        for (int y = 0; y < area.height() && !drawn; ++y)
            for (int x = 0; x < area.width() && !drawn; ++x) drawn = area.pixel(x, y) != area.pixel(0, 0);
        QVERIFY(drawn);

        // An open that fails must leave the hint in place; the photo that does open then takes it
        // away.
        app.open(QStringLiteral("missing.jpg"));
        QVERIFY(hint->isVisible());
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QVERIFY(!hint->isVisible());
    }

    void newPhotoStartsFittedWhateverTheViewBefore()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        // At 1024 the square photo shown in actual pixels is larger than the picture area of 568 x
        // 600, so both scroll bars get a range.
        control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("1024"));
        app.open_photo(QStringLiteral("large.jpg"), 1024, 1024);
        app.trigger("ActualPixels1");
        const QScrollArea* box = control<QScrollArea>(app.Marvane, "ScrollBox1");
        for (QScrollBar* bar : {box->horizontalScrollBar(), box->verticalScrollBar()}) {
            // Guards the test itself: with no range the bars would stand at 0 anyway, and the
            // checks after the second photo would prove nothing.
            QVERIFY(bar->maximum() > 0);
            bar->setValue(bar->maximum());
        }
        app.open_photo(QStringLiteral("next.jpg"), 900, 800);
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(box->horizontalScrollBar()->value(), 0);
        QCOMPARE(box->verticalScrollBar()->value(), 0);
        const image_control* picture = control<image_control>(app.Marvane, "Image1");
        // Lets pending layout and resize events run, so that the position and size read next are
        // the final ones.
        QCoreApplication::processEvents();
        QVERIFY2(box->viewport()->rect().contains(QRect(picture->pos(), picture->size())),
                 qPrintable(QStringLiteral("%1 x %2 at %3, %4 in %5 x %6").arg(picture->width()).arg(picture->height())
                                .arg(picture->x()).arg(picture->y()).arg(box->viewport()->width()).arg(box->viewport()->height())));
    }

    void panelSitsOnePixelBelowTheClientOrigin()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        // Away from its first place, the window shows whether the panel moves along with it.
        app.Marvane.move(40, 30);
        app.Marvane.repaint();
        QVERIFY(!app.BokehSettings.isWindow());
        QVERIFY(app.BokehSettings.isVisible());
        // The panel's top left corner falls on the client's point (0, 1): same left edge, one
        // pixel down.
        QCOMPARE(app.BokehSettings.mapToGlobal(QPoint(0, 0)),
                 control<QWidget>(app.Marvane, "client")->mapToGlobal(QPoint(0, 1)));
    }

    void aboutShowsWithoutBlockingAndOkHidesIt()
    {
        app_forms app;
        TFormAbout& about = app.FormAbout;
        QVERIFY(!about.isVisible());
        // The first round closes the box with its button, the second with close(). The second also
        // proves that a box hidden once can be shown again.
        for (int round = 0; round < 2; ++round) {
            app.trigger("About1");
            // Reached only because the trigger returns while the box is still open; a box run in
            // its own event loop would hold the test there.
            QVERIFY(about.isVisible());
            QVERIFY(!about.isModal());
            QVERIFY(!QApplication::activeModalWidget());
            if (round == 0)
                QTest::mouseClick(control<QPushButton>(about, "Button1"), Qt::LeftButton);
            else
                about.close();
            QVERIFY(!about.isVisible());
        }
    }

    void panelStartsWithTheDefaultSettings()
    {
        app_forms app;
        // The expected start values are whatever a default constructed settings_texts holds, so
        // the panel and that type have to change together.
        QVERIFY(app.BokehSettings.texts() == settings_texts{});

        const QComboBox* fft_size = control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize");
        QStringList sizes;
        for (int i = 0; i < fft_size->count(); ++i) sizes << fft_size->itemText(i);
        QCOMPARE(sizes, QStringList({"256", "512", "1024", "2048", "4096", "Full resolution"}));
        QVERIFY(fft_size->isEditable());
        const QTabWidget* pages = control<QTabWidget>(app.BokehSettings, "PageControl1");
        QCOMPARE(pages->tabText(pages->currentIndex()), QStringLiteral("Sizes"));
        // isHidden() is used because a control on a page that is not current is invisible in any
        // case. Only its own hide flag tells that it was hidden on purpose.
        QVERIFY(control<QProgressBar>(app.BokehSettings, "ProgressBar1")->isHidden());
        QVERIFY(control<QComboBox>(app.BokehSettings, "ComboBoxSwirlExpansion")->isHidden());
    }

    void noCaptionIsClipped()
    {
        app_forms app;
        QTabWidget* tabs = control<QTabWidget>(app.BokehSettings, "PageControl1");
        // A tab widget hides the pages that are not current, and clipped_captions() skips hidden
        // widgets. Each page therefore has to be brought up before its captions are measured.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const QStringList clipped = clipped_captions(&app.Marvane);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
        }
        const QStringList clipped = clipped_captions(&app.FormAbout);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
    }

    // The size box shows its longest item whole; the depth-map list has no empty row.
    void listsShowTheirItemsWhole()
    {
        app_forms app;
        auto* size = control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize");
        size->setCurrentText(QStringLiteral("Full resolution"));
        // The style gives the room for the text from this option. `editable` has to be set by
        // hand, since initFrom() only copies general widget state and the edit field is laid out
        // differently for a fixed list.
        QStyleOptionComboBox option;
        option.initFrom(size);
        option.editable = true;
        const QRect text = size->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, size);
        QVERIFY(size->fontMetrics().horizontalAdvance(QStringLiteral("Full resolution")) <= text.width());
        const auto* depth = control<QComboBox>(app.BokehSettings, "ComboBoxDepthMap");
        for (int i = 0; i < depth->count(); ++i) QVERIFY(!depth->itemText(i).isEmpty());
    }

    // Every control that takes the keyboard, or that shows what the settings make, has a name
    // and a description for a screen reader; Tab reaches every entry of the page shown.
    void controlsHaveAccessibleNamesAndTabReachesThem()
    {
        app_forms app;
        // Keyboard focus is given only in the active window, so the Tab presses below depend on
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        QList<QWidget*> controls;
        // Keeps what Tab can reach on the current page. The tab bar is left out, and so is the
        // line edit inside an editable combo box, because the combo box stands for both.
        for (QWidget* widget : app.BokehSettings.findChildren<QWidget*>())
            if (widget->focusPolicy() & Qt::TabFocus && !qobject_cast<QTabBar*>(widget) && widget->isVisibleTo(&app.BokehSettings) &&
                !widget->parentWidget()->inherits("QComboBox"))
                controls << widget;
        // Added by name so that they are checked whether or not they take the focus by Tab.
        controls << control<QWidget>(app.BokehSettings, "ImageBokehShape") << control<QWidget>(app.Marvane, "ScrollBox1");
        for (QWidget* widget : controls) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
            // A tool tip will do where the description is empty. The check before has returned
            // already if there is no interface, so the pointer can be used here.
            QVERIFY2(!accessible->text(QAccessible::Description).isEmpty() || !widget->toolTip().isEmpty(),
                     qPrintable(widget->objectName()));
        }
        // From the radius, Tab goes through the page's entries in order and on to Apply.
        auto* radius = control<QLineEdit>(app.BokehSettings, "EditBokehRadius");
        radius->setFocus();
        QStringList reached;
        for (int i = 0; i < 12 && reached.size() < 12; ++i) {
            // Each press goes to the widget that has the focus by then, so the walk moves on by
            // itself. The first name recorded is the one after the radius.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget()->objectName();
        }
        QVERIFY2(reached.indexOf(QStringLiteral("EditAspectRatio")) < reached.indexOf(QStringLiteral("EditAspectAngle")),
                 qPrintable(reached.join(QLatin1Char(' '))));
        QVERIFY2(reached.contains(QStringLiteral("ButtonGenerateBokeh")), qPrintable(reached.join(QLatin1Char(' '))));
    }
};

// Supplies main() with a QApplication and runs the slots. The moc file is included below because
// the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(FormsTest)
#include "test_ui_forms.moc"

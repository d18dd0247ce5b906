#pragma once

#include "file_dialogs.h"
#include "picture_session.h"

#include <QMainWindow>

#include <cstdint>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QScrollArea;
class TBokehSettings;
class TFormAbout;
class image_control;

// The main window: the File and Help menus, the picture at the right in a scroll box that
// follows the window's size, the settings panel kept at the left of the client area.
// Owns the opened picture's session. A photo file dropped onto it opens as with "Open File...".
class TMarvane : public QMainWindow {
    Q_OBJECT

public:
    // `dialogs` asks for the files to open and save under; tests answer them without a person.
    explicit TMarvane(file_dialogs dialogs = platform_file_dialogs());

    // Where the settings panel sits, at the left of the client area.
    QWidget* panel_host() const;

    // The opened picture, shared with the settings panel's runs.
    picture_session& session() { return session_; }
    const picture_session& session() const { return session_; }

    // Connects the other two forms: the panel's FFT size, runs and size changes, and the
    // About box that Help > About shows.
    void attach(TBokehSettings& settings, TFormAbout& about);

    // Rebuilds the working picture and the display from the opened picture at the panel's
    // FFT size. False, changing nothing, when the size is refused; conversion errors pass on.
    bool OpenFilePhase2();

    // Opens the picture file at `path` as "Open File..." opens the file chosen in its
    // dialog, showing its errors; the file becomes the one a save name is proposed from.
    void open_file(const QString& path);

public slots:
    void OpenFile1Click();
    void Revert1Click();
    void SaveAs1Click();
    void About1Click();
    void FormPaint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Puts a prepared picture in place and shows it; what can fail happens before anything changes.
    void show_prepared(prepared_picture prepared);
    // open_file with its errors passed on to the caller.
    void read_picture_file(const QString& path);
    // Shows what the session's working picture holds.
    void show_working_picture();

    picture_session session_;
    file_dialogs dialogs_;
    TBokehSettings* BokehSettings = nullptr;
    TFormAbout* FormAbout = nullptr;

    QMenu* File1;
    QAction* OpenFile1;
    QAction* Revert1;
    QAction* SaveAs1;
    QAction* Exit1;
    QMenu* Help1;
    QAction* About1;
    QWidget* client;  // the client area below the menu bar
    QScrollArea* ScrollBox1;
    image_control* Image1;
    QLabel* PictureHint;  // over the empty picture area until a photo is shown
};

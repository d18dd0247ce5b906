#pragma once

#include "file_dialogs.h"
#include "picture.h"

#include <QMainWindow>

#include <cstdint>
#include <string>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QScrollArea;
class TBokehSettings;
class TFormAbout;
class image_control;

// Shows the centred dw x dh window of `image` in `timage`, which takes that size.
// Requires a valid image and 0 <= dw <= width, 0 <= dh <= height.
void ppm_to_timage(const ppm_image_t* image, image_control* timage, std::int32_t dw, std::int32_t dh);

// Fills the state's source_image from the bitmap of `timage` at its full size.
void timage_to_ppm(picture_state& state, const image_control* timage);

// The main window: the File and Help menus, the picture at the right in a scroll box,
// the settings panel kept at the left of the client area. Owns the application state.
// A JPEG file dropped onto it opens as with "Open File...".
class TMarvane : public QMainWindow {
    Q_OBJECT

public:
    TMarvane();

    // Rebuilds work_image and the display from source_image at the panel's FFT size.
    // False, changing nothing, when the size is refused; conversion errors pass on.
    bool OpenFilePhase2();

    // Opens the picture file at `path` as "Open File..." opens the file chosen in its
    // dialog, showing its errors; the file becomes the one a save name is proposed from.
    void open_file(const QString& path);

    picture_state state;
    file_dialogs dialogs;

    QMenu* File1;
    QAction* OpenFile1;
    QAction* Revert1;
    QAction* SaveAs1;
    QMenu* Help1;
    QAction* About1;
    QAction* Exit1;  // closes the window by keyboard; in no menu, which keep their items
    QWidget* client;  // the client area below the menu bar
    QScrollArea* ScrollBox1;
    image_control* Image1;

    // The other two forms register here when they are created.
    TBokehSettings* BokehSettings = nullptr;
    TFormAbout* FormAbout = nullptr;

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
    // open_file with its errors passed on to the caller.
    void read_picture_file(const QString& path);

    std::string opened_path;  // the last file read into Image1, as the file system names it
};

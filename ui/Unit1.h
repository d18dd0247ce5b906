#pragma once

#include "busy_cursor.h"
#include "file_dialogs.h"
#include "picture_document.h"
#include "program_memory.h"

#include <QMainWindow>

#include <cstdint>
#include <optional>

class QAction;
class QDragEnterEvent;
class QCloseEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QShortcut;
class QTimer;
class QToolBar;
class TBokehSettings;
class TFormAbout;
class depth_view;
class focus_handles;
class image_control;
class mask_tools;
class picture_area;
class rectangle_picker;

// The main window: the File, Edit, Mask, View and Help menus, the focus mask's tool bar, the
// picture at the right in a picture area that fits it to the window by default and zooms and
// pans, on which the focus mask is painted, the settings panel
// at the left of the client area, and a status bar with the zoom and the picture's sizes.
// Owns the opened picture's document, whose commands run off the GUI thread: while one runs
// the window repaints, the commands that would change the picture are off, and Escape or the
// status bar's Cancel stops a run. The title names the photo and marks a result not yet
// saved, which closing, opening another photo and Revert offer to save first. The recent
// photos, the folders last used, the window's geometry and the panel's texts are kept for
// the next start. A photo file dropped onto it opens as with "Open File...".
class TMarvane : public QMainWindow {
    Q_OBJECT

public:
    // `dialogs` asks for the files to open and save under; tests answer them without a person.
    explicit TMarvane(file_dialogs dialogs = platform_file_dialogs());

    // Where the settings panel sits: a page at the left of the client area that scrolls when
    // the client area is lower than the panel.
    QWidget* panel_host() const;

    // The opened picture, shared with the settings panel's runs.
    picture_document& document() { return document_; }

    // Connects the other two forms: the panel's FFT size, runs and size changes, and the
    // About box that Help > About shows.
    void attach(TBokehSettings& settings, TFormAbout& about);

    // Rebuilds the working picture and the display from the opened picture at the panel's
    // FFT size; a refused size changes nothing.
    void OpenFilePhase2();

    // Opens the picture file at `path` as "Open File..." opens the file chosen in its
    // dialog, showing its errors; the file becomes the one a save name is proposed from.
    void open_file(const QString& path);

public slots:
    void OpenFile1Click();
    void Revert1Click();
    void SaveAs1Click();
    // Asks where to write the photo at its own size with the panel's settings, and starts
    // the run that writes it.
    void ExportFullResolution1Click();
    void About1Click();
    void FormPaint();
    void CancelRunClick();
    void ZoomIn1Click();
    void ZoomOut1Click();
    void FitWindow1Click();
    void ActualPixels1Click();
    void Undo1Click();
    void Redo1Click();
    void ShowOriginal1Click();
    // Asks for a rectangle around the subject on the picture, then finds the subject there.
    void SelectSubject1Click();
    void SplitView1Click();
    // With a depth map chosen, focuses at the depth of the photo's point under `pixel`.
    void ScrollBox1PictureClick(QPoint pixel);
    // Asks for a preview of the panel's settings on the part of the picture shown, when they
    // differ from those the picture was last made with.
    void LivePreviewTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // The menus with their commands, one line each.
    void add_menus();
    // The client area: the picture area at the right, its hint, and the live preview's timer.
    void add_picture_area();
    // The status bar's labels and the Cancel that stops a run.
    void add_status_bar();
    // Answers the document's signals.
    void follow_document();
    // open_file with its errors passed on to the caller.
    void read_picture_file(const QString& path);
    // Shows the document's picture.
    void show_view();
    // The status bar's zoom and sizes.
    void show_status();
    // What was dropped on the way (damaged metadata, a broken profile), in the status bar.
    void show_warnings(const std::vector<std::string>& warnings);
    // The title: the photo's file name, marked while its result is unsaved.
    void show_title();
    // The name a save dialog proposes: the opened file's with "_marvane", in the folder of the
    // last save.
    QString proposed_save_path() const;
    // Save As: asks for the file and has the document write it; false when the dialog is
    // cancelled. Errors pass on.
    bool save_as();
    // The panel's settings with the File menu's choices for saving: the bits and the output profile.
    settings_texts saving_texts() const;
    // A save has written the picture in the document's state `state` to `path`.
    void saved(std::uint64_t state, const std::string& path, const std::vector<std::string>& warnings);
    // The picture holds the result of a run that has not been saved.
    bool unsaved() const;
    // The File menu's recent photos, from the program's memory.
    void show_recent_files();
    // Opens a recent photo, asking first about unsaved work.
    void open_recent(const QString& path);
    // Whether work may be lost `before` something ("closing"), once a run going has been
    // stopped and every command has ended: true without unsaved work, else as the user
    // answers, saving first when asked to.
    bool may_discard_work(const char* before);
    // The one place that turns commands on and off, and shows the busy cursor, from the
    // document's state.
    void update_commands();
    // The focus regions' menu items and handles on the picture, and See the Depth (Unit1_focus.cpp).
    void add_focus_tools();
    // Their answers to the panel's regions and settings.
    void attach_focus_tools(TBokehSettings& settings);
    // Draws the panel's focus regions on the picture and checks their menu items.
    void show_regions();

    picture_document document_;
    program_memory memory_;
    file_dialogs dialogs_;
    TBokehSettings* BokehSettings = nullptr;
    TFormAbout* FormAbout = nullptr;

    QMenu* File1;
    QAction* OpenFile1;
    QMenu* OpenRecent1;
    QAction* Revert1;
    QAction* SaveAs1;
    QAction* ExportFullResolution1;
    QAction* SixteenBits1;  // PNG, TIFF and PPM saved with 16 bits per sample
    QAction* ConvertToSrgb1;  // pixels saved converted to sRGB with its profile, else in the photo's own
    QAction* Exit1;
    QMenu* Edit1;
    QAction* Undo1;
    QAction* Redo1;
    QAction* SelectSubject1;
    QAction* FocusEllipse1;  // sets or clears the focus ellipse
    QAction* FocusBand1;
    QMenu* Mask1;             // the painted focus mask's commands (mask_tools)
    QMenu* View1;
    QAction* ZoomIn1;
    QAction* ZoomOut1;
    QAction* FitWindow1;
    QAction* ActualPixels1;
    QAction* ShowOriginal1;
    QAction* SplitView1;
    QAction* LivePreview1;
    QAction* SeeDepth1;  // the blur of every pixel in false colour
    QMenu* Help1;
    QAction* About1;
    QWidget* client;  // the client area below the menu bar
    QScrollArea* PanelScroll;  // holds the settings panel at the client area's left
    picture_area* ScrollBox1;
    rectangle_picker* SubjectPicker;  // the rectangle of Select Subject
    focus_handles* FocusHandles;      // the focus regions drawn on the picture
    depth_view* DepthView;            // See the Depth over the picture
    QToolBar* MaskToolBar;   // the focus mask's brushes above the picture
    mask_tools* MaskTools;
    image_control* Image1;
    QLabel* PictureHint;     // over the empty picture area until a photo is shown
    QLabel* ZoomStatus;      // the status bar's zoom level
    QLabel* PictureStatus;   // the opened photo's size
    QLabel* WorkingStatus;   // the working picture's shown size and side
    QLabel* CompareStatus;   // what a comparison shows where
    QLabel* PreviewStatus;   // says that a preview is shown
    QTimer* PreviewTimer;    // a moment after the settings change or the view moves
    QPushButton* CancelRun;  // in the status bar while a run goes on
    QShortcut* CancelKey;    // Escape, while a run goes on
    std::optional<busy_cursor> busy_;  // while the document is busy
    std::string shown_path_;           // the file whose picture is shown
    std::uint64_t saved_state_ = 0;    // the document's state last saved
    settings_texts made_with_;         // the panel's texts when the picture last changed
    bool preview_reduced_ = false;     // the preview shown was computed smaller than its part
    bool original_held_ = false;       // the Show Original key repeats: it is held, not tapped
};

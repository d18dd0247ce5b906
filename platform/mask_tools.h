#pragma once

#include "file_dialogs.h"

#include <QObject>

#include <string>

class QAction;
class QActionGroup;
class QMenu;
class QSpinBox;
class QToolBar;
class QWidget;
class image_control;
class mask_painter;
class picture_document;

// The commands of the painted focus mask: the brushes (keep sharp, blur, eraser), their size
// and hardness, snapping to edges, the tint, and loading and saving the mask, in a menu and a
// tool bar; strokes painted on the picture go to the document.
class mask_tools : public QObject {
    Q_OBJECT

public:
    // Fills `menu` and `tools` with the commands for the picture `picture` shows of `document`;
    // `dialogs` ask for the files; messages go over `window`.
    mask_tools(QWidget* window, QMenu* menu, QToolBar* tools, image_control* picture, picture_document& document,
               const file_dialogs& dialogs);

    // A brush is chosen: the picture's drags paint, and undo and redo go over strokes.
    bool painting() const;
    // Turns the commands on and off: off without a photo.
    void enable();
    // Drops the brush, so the picture pans and clicks again (Select Subject's rectangle).
    void put_brush_down();

    mask_painter* painter() const { return painter_; }

public slots:
    void SmallerBrush1Click();
    void LargerBrush1Click();
    void LoadMask1Click();
    void SaveMask1Click();

signals:
    // The user has changed the mask (a stroke, a loaded file, an undo): the panel names it,
    // and a preview follows.
    void mask_edited();
    // A brush has been chosen or put down: undo and redo change what they go over.
    void brush_changed();
    // What the status bar says about the brush chosen; empty: nothing.
    void told(QString text);

private:
    // The document's view has changed: the photo's scale, and for another photo a brush size
    // that suits it.
    void follow_view();

    QWidget* window_;
    picture_document& document_;
    const file_dialogs& dialogs_;
    mask_painter* painter_;
    QActionGroup* brushes_;
    QAction* KeepSharpBrush1;
    QAction* BlurBrush1;
    QAction* Eraser1;
    QAction* SmallerBrush1;
    QAction* LargerBrush1;
    QAction* SnapToEdges1;
    QAction* ShowMask1;
    QAction* LoadMask1;
    QAction* SaveMask1;
    QSpinBox* BrushSize;
    QSpinBox* BrushHardness;
    std::string photo_path_;  // the photo whose view is followed
};

#pragma once

#include "aperture.h"
#include "picture.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TMarvane;
class image_control;

// The settings panel: every bokeh setting as text, the FFT size, the aperture preview,
// "Apply Bokeh to Image" and its progress bar. A borderless child of the main window's
// client area, which keeps it at the left.
class TBokehSettings : public QWidget {
    Q_OBJECT

public:
    explicit TBokehSettings(TMarvane& owner);

    // The entries as typed; converted only by whoever reads them.
    panel_texts texts() const;

    // Adds progress_increment to the bar's position and repaints the bar at once:
    // a run holds the GUI thread, so the bar would not be repainted otherwise.
    void step_progress();

    QTabWidget* PageControl1;
    QLineEdit* EditBokehRadius;
    QLineEdit* EditAspectRatio;
    QLineEdit* EditAspectAngle;
    QComboBox* ComboBoxFFTSize;
    QLineEdit* EditEdgeIntensity;
    QLineEdit* EditCenterIntensity;
    QLineEdit* EditGamma;
    QLineEdit* EditDimpleEdgeIntensity;
    QLineEdit* EditDimpleCenterIntensity;
    QLineEdit* EditDimpleGamma;
    QLineEdit* EditNumBlades;
    QLineEdit* EditBladeCurvature;
    QLineEdit* EditBladeAngleDeg;
    QLineEdit* EditHilightThreshold;
    QLineEdit* EditHilightBoost;
    QCheckBox* CheckBoxHilightThin;
    QLineEdit* EditHilightThinIters;
    QCheckBox* CheckBoxEnableSwirl;
    QLineEdit* EditSwirlParamA;
    QLineEdit* EditSwirlParamB;
    QComboBox* ComboBoxSwirlExpansion;
    QFrame* Bevel1;
    image_control* ImageBokehShape;
    QPushButton* ButtonGenerateBokeh;
    QPushButton* ButtonDrawBokehShape;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;

    int progress_increment = 1;
    bokeh_params_t shape_cache{};  // the record of the last completed preview drawing

public slots:
    // Redraws the preview about once a second; a failure only hides it.
    void Timer1Timer();
    // Draws the aperture of the current texts unless they are unchanged since the
    // last drawing. Errors pass to the caller.
    void ButtonDrawBokehShapeClick();
    void ButtonGenerateBokehClick();
    void ComboBoxFFTSizeChange();

private:
    TMarvane& Marvane;
};

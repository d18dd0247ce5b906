#pragma once

#include "aperture.h"
#include "file_dialogs.h"
#include "program_memory.h"
#include "settings.h"

#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class image_control;
class picture_document;

// Where the labels and the entries of a group's rows start, and how wide the entries are.
struct panel_column {
    int label_left;
    int edit_left;
    int edit_width;
};

// The settings panel: every bokeh setting as text, the FFT size, the aperture preview,
// "Apply Bokeh to Image" and its progress bar, and a menu of presets beside the preview.
// A borderless child of `host`, the main window's client area, which keeps it at the left.
// Runs apply to `document`, whose stages move the bar.
class TBokehSettings : public QWidget {
    Q_OBJECT

public:
    // `dialogs` ask for the settings files to load and save.
    TBokehSettings(QWidget* host, picture_document& document, file_dialogs dialogs = platform_file_dialogs());

    // The entries as typed; converted only by whoever reads them. The settings the panel has
    // no entry for (the focus regions, the file options) are those last put in.
    settings_texts texts() const;
    // Puts `texts` into the entries, a flag checked for "true"; the FFT-size box takes its
    // text as if typed.
    void set_texts(const settings_texts& texts);

    // Adds progress_increment to the bar's position.
    void step_progress();
    // Shows the progress bar for a run just asked for, as "Apply Bokeh to Image" starts it.
    void begin_progress();

    // Whether Apply and the FFT-size box, which would change the picture, take input. The box
    // stays on while a step it does not conflict with goes on, so that typing is not cut off.
    void enable_picture_commands(bool apply, bool size);
    // While a step without stages of its own goes on (opening, undo), the bar moves to and fro.
    void show_busy(bool busy);
    // The sources of focus belong to the photo: another photo starts without its depth map,
    // mask and focus regions. Whether any was set.
    bool clear_focus_sources();
    // After editing, a size that was refused or is no integer gives way to the size in use.
    void show_fft_size_in_use();

    // Brings the entry of a setting whose text a run refused to the front, focused, its text
    // selected and tinted until it is edited.
    void mark_refused(setting id);

    // Lists "embedded" among the depth maps while the opened photo carries one.
    void offer_embedded_depth(bool offered);
    // Names the mask made for the photo (Select Subject) in the focus mask entry.
    void use_made_mask();
    // Puts `depth` (0..1) into the focus entry: what clicking the picture does.
    void set_focus_depth(double depth);
    // The focus ellipse's or band's text, from its entries or its handles on the picture.
    void set_region_text(setting region, const std::string& text);
    // An entry of a region's number, on the Regions page: the picture's keys and Escape go
    // past it as past every entry.
    void add_region_entry(QLineEdit* edit, setting region);
    // Sets the focus ellipse or band where none is yet (starting_ellipse, starting_band on the
    // opened photo), or clears it. no_picture_error for one set before a photo is opened.
    void switch_region(setting region, bool on);

signals:
    // An entry's text, a box's state or a choice has changed.
    void settings_changed();
    // The FFT-size box holds a new accepted size and a picture is loaded: prepare it again.
    void fft_size_chosen();
    // Apply was pressed, or Escape in an entry: the keyboard goes back to the picture.
    void keyboard_returned();
    // The focus ellipse's or band's text may have changed.
    void regions_changed();

public slots:
    // Redraws the preview about once a second; a failure only hides it.
    void Timer1Timer();
    // Draws the aperture of the current texts unless they are unchanged since the
    // last drawing. Errors pass to the caller.
    void ButtonDrawBokehShapeClick();
    void ButtonGenerateBokehClick();
    void ComboBoxFFTSizeChange();
    // Every setting but the FFT size back to its default.
    void RestoreDefaultsClick();
    // Saves the texts as a settings file, in the presets folder unless another is chosen.
    // Errors pass to the caller.
    void SavePresetClick();
    // Reads the settings a chosen file names into the entries. Errors pass to the caller.
    void LoadSettingsClick();
    // Ask for the picture file of the depth map or of the focus mask.
    void ButtonChooseDepthMapClick();
    void ButtonChooseFocusMaskClick();

protected:
    // Up, Down, Page Up, Page Down and the wheel step a numeric entry; the picture's keys and
    // Escape go past every entry to the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The four tabs and their groups of entries, a line per entry.
    void add_sizes_page();
    void add_brightness_page();
    void add_aperture_page();
    void add_other_page();
    // A setting's edit in a row of `group` with its label, or its check box, among the entries.
    void entry(QGroupBox* group, const panel_column& c, int top, setting id);
    // A setting's editable list of its words (auto, off) in a row of `group`, with its label.
    void choice_entry(QGroupBox* group, const panel_column& c, int top, setting id);
    void check_box(QGroupBox* group, setting id, int left, int top);
    // Every entry's tooltip and change signal, the size box's own handlers, and the tabs' and
    // groups' style.
    void describe_entries();
    // The aperture preview with its timer, Apply with its progress bar, and the presets button.
    void add_run_controls();
    // Moves the bar as the document's runs go.
    void follow_document();
    // Scrolls the page that holds `entry`, when it scrolls, to show it.
    void show_on_page(QWidget* entry);
    // The setting whose entry (or whose combo box's edit) `watched` is.
    std::optional<setting> entry_setting(const QObject* watched) const;
    // Spin arrows beside a numeric entry, which step it as its keys do.
    void add_spin(QLineEdit* edit, setting id);
    // The entry's text `count` steps on.
    void step_entry(setting id, int count);
    // A run has ended: the bar shows where the next one starts, then hides.
    void run_ended(bool completed);
    // The presets menu: the built-in presets, the user's, the files and the defaults.
    void show_presets_menu();
    // Reads the settings the file at `path` names into the entries; errors pass on.
    void load_settings_file(const QString& path);
    // Asks for a grey picture file and puts its path into the entry of `id`.
    void choose_map_file(setting id);

    picture_document& document_;
    file_dialogs dialogs_;
    program_memory memory_;
    settings_texts put_in_;
    std::optional<std::uint32_t> taken_size_;  // the size the box's text last asked for, if accepted
    std::array<QWidget*, SETTING_COUNT> entries_{};  // each setting's edit, combo box or check box
    std::vector<std::pair<const QObject*, setting>> region_entries_;  // the Regions page's entries

    QTabWidget* PageControl1;
    QComboBox* ComboBoxFFTSize;
    QFrame* Bevel1;
    image_control* ImageBokehShape;
    QPushButton* ButtonGenerateBokeh;
    QPushButton* ButtonDrawBokehShape;
    QProgressBar* ProgressBar1;
    QToolButton* ButtonPresets;  // the panel's menu: presets, settings files, defaults
    QComboBox* ComboBoxDepthMap;
    QPushButton* ButtonChooseDepthMap;
    QPushButton* ButtonChooseFocusMask;
    QTimer* Timer1;

    int progress_increment = 1;
    int stages_value_ = 0;         // the bar's position after the stages ended so far
    int wheel_rest_ = 0;           // wheel turn over an entry not yet a whole notch
    bokeh_params_t shape_cache{};  // the record of the last completed preview drawing
    double shape_scale = 0.0;      // the device pixels per pixel it was drawn at
};

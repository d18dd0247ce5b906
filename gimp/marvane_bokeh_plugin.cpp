/*
 * Registers a blur procedure with GIMP and carries it out on one layer. The entry point `run`
 * gathers the choices from a script's arguments, the last settings or the dialog, and hands them
 * to blur_drawable, which copies the layer's samples out, blurs them on a second thread and merges
 * the result back through the shadow buffer. The dialog edits the caller's run_choices in place
 * and keeps the settings as text. Failures travel as exceptions up to `run`, which turns them into
 * a status and a message.
 */
#include "aperture_preview.h"
#include "buffer_run.h"
#include "error_report.h"
#include "presets.h"
#include "settings.h"
#include "settings_file.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <string_view>
#include <vector>

// GIMP 2.10's Filters > Blur > "Marvane Bokeh…": the active layer blurred at its own size, as one
// undo step, with the settings panel's groups, a preset menu and a depth map or mask taken from
// another layer or a channel; from scripts with the preset, settings-file lines and the map.

namespace {

// Scripts call the procedure by this name, and the last settings are stored under it too, so
// changing it breaks existing calls.
constexpr const char* PROCEDURE = "plug-in-marvane-bokeh";
constexpr const char* BINARY = "marvane-bokeh";
// The same -1 that a script passes for no map, and the value behind the dialog's "None" entry.
constexpr gint32 NO_MAP = -1;
// The longest wait between two progress updates; a blur that ends sooner ends the wait at once.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// What one run takes besides the picture.
struct run_choices {
    // Held as text, so a half-typed value can stay here until something has to read it as a
    // number.
    settings_texts texts;
    gint32 map = NO_MAP;  // a layer or channel, or NO_MAP
    bool map_is_mask = false;
};

void query()
{
    // The order is a contract with `run`, which reads these by index (3 the preset, 4 the lines, 5
    // the map, 6 its role) and expects seven from a script. A new argument means changing both
    // places.
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("The layer to blur")},
        {GIMP_PDB_STRING, const_cast<gchar*>("preset"),
         const_cast<gchar*>("A preset of Marvane's menu, or \"\" for the defaults")},
        {GIMP_PDB_STRING, const_cast<gchar*>("settings"),
         const_cast<gchar*>("Settings over the preset, as lines of a settings file: \"radius = 30\\nblades = 6\"")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("map"),
         const_cast<gchar*>("A layer or channel as the depth map (lighter nearer), or -1 for none")},
        {GIMP_PDB_INT32, const_cast<gchar*>("map-is-mask"),
         const_cast<gchar*>("1: the map is a focus mask (white sharp) instead")},
    };
    // "RGB*" admits layers with and without alpha, the two cases samples_format tells apart. The
    // label is given here and its place in the menus by the call below.
    gimp_install_procedure(PROCEDURE, "The out-of-focus blur of a camera lens (bokeh)",
                           "Blurs the layer with an aperture of Marvane's: its brightness profile, blades, swirl and "
                           "boosted highlights, with a depth map or mask from another layer or a channel.",
                           "Marvane developers", "Marvane developers", "2026", "Marvane Bokeh…", "RGB*", GIMP_PLUGIN,
                           G_N_ELEMENTS(arguments), 0, const_cast<GimpParamDef*>(arguments), nullptr);
    gimp_plugin_menu_register(PROCEDURE, "<Image>/Filters/Blur");
}

// The drawable's samples (RGB or RGBA) as encoded 16-bit pixels in its image's colour space.
const Babl* samples_format(gint32 drawable)
{
    // Taking the space from the drawable keeps the samples in the layer's own primaries; babl then
    // converts just the precision and encoding, on the way out and again on the way back.
    const Babl* space = babl_format_get_space(gimp_drawable_get_format(drawable));
    return babl_format_with_space(gimp_drawable_has_alpha(drawable) ? "R'G'B'A u16" : "R'G'B' u16", space);
}

// Reads the whole drawable as one float of encoded brightness per pixel, row after row without
// padding. babl does the conversion, so a colour layer and a channel come out in the same form.
depth_map map_of(gint32 drawable)
{
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle extent = *gegl_buffer_get_extent(buffer);
    depth_map map;
    map.width = extent.width;
    map.height = extent.height;
    // Both sides are widened before the product: 50000 by 50000 is 2,500,000,000, which a 32-bit
    // int cannot hold.
    map.values.resize(static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height));
    gegl_buffer_get(buffer, &extent, 1.0, babl_format("Y' float"), map.values.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return map;
}

// Blurs the drawable as one undo step; throws what the run throws.
void blur_drawable(gint32 image, gint32 drawable, const run_choices& choices)
{
    buffer_maps maps;
    // The conditional picks which member receives the map, so at most one of the two is filled;
    // without a map both stay as constructed.
    if (choices.map != NO_MAP) (choices.map_is_mask ? maps.mask : maps.depth) = map_of(choices.map);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    // A copy, because the rectangle belongs to the buffer, which is released before the extent is
    // used again to write the result.
    const GeglRectangle extent = *gegl_buffer_get_extent(buffer);
    const Babl* format = samples_format(drawable);
    pixel_buffer pixels;
    pixels.width = extent.width;
    pixels.height = extent.height;
    pixels.channels = babl_format_get_n_components(format);
    pixels.bits = 16;
    // Counts samples, not pixels: a 100 by 50 layer with alpha needs 100 * 50 * 4 = 20000.
    pixels.samples16.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) *
                            static_cast<std::size_t>(pixels.channels));
    gegl_buffer_get(buffer, &extent, 1.0, format, pixels.samples16.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);

    gimp_progress_init("Marvane Bokeh");
    // GIMP takes progress from this thread only: the blur runs beside it and tells a shared
    // fraction, which this thread passes on while it waits.
    std::atomic<double> part{0.0};
    // The task holds references to locals of this function, which is sound because it is waited
    // for before they go away. It also moves `pixels` out, so nothing below may read them; the
    // write uses `extent` and `format` instead.
    std::future<pixel_buffer> running = std::async(std::launch::async, [&] {
        return blur_buffer(std::move(pixels), choices.texts, maps, [&](std::size_t done, std::size_t total) {
            // 30 of 120 steps give 0.25; a total of zero gives 0 instead of dividing by it.
            part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
        });
    });
    while (running.wait_for(PROGRESS_INTERVAL) != std::future_status::ready) gimp_progress_update(part.load());
    // Rethrows here whatever the blur threw. As the undo group is not open yet and nothing has
    // been written, a refused setting leaves the layer and the undo history as they were.
    const pixel_buffer blurred = running.get();
    gimp_image_undo_group_start(image);
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    // Uses the extent and format of the read, so the samples land where they came from. The
    // blurred picture must have kept the input's size and channels.
    gegl_buffer_set(shadow, &extent, 0, format, blurred.samples16.data(), GEGL_AUTO_ROWSTRIDE);
    // Releasing the buffer flushes the written tiles to GIMP, so it has to happen before the
    // merge.
    g_object_unref(shadow);
    // Merging the shadow keeps the selection's pixels only, as every filter does.
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, extent.x, extent.y, extent.width, extent.height);
    gimp_image_undo_group_end(image);
    gimp_progress_update(1.0);
}

// The settings of a script's call: the preset's over the defaults, then the lines.
settings_texts settings_of(const char* preset, const char* lines)
{
    settings_texts texts;
    // A null or empty name keeps the defaults. The lines are parsed into the same texts afterwards
    // and so win: a preset with "radius = 4" gives the preset's look at radius 4.
    if (preset && *preset) texts = with_preset(texts, preset_named(preset));
    if (lines) parse_settings(lines, "settings", texts);
    return texts;
}

// The dialog: the preset menu, the panel's groups of the settings a run on a layer reads, the
// aperture preview, and the map.
class bokeh_dialog {
public:
    explicit bokeh_dialog(run_choices& choices) : choices_(choices) { }

    bool run()
    {
        // Has to come before the first widget, as it initialises GTK.
        gimp_ui_init(BINARY, FALSE);
        GtkWidget* dialog =
            gimp_dialog_new("Marvane Bokeh", BINARY, nullptr, GtkDialogFlags(0), gimp_standard_help_func, PROCEDURE,
                            "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
        GtkWidget* columns = gtk_hbox_new(FALSE, 12);
        gtk_container_set_border_width(GTK_CONTAINER(columns), 12);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), columns, TRUE, TRUE, 0);
        GtkWidget* groups[] = {gtk_vbox_new(FALSE, 6), gtk_vbox_new(FALSE, 6)};
        for (GtkWidget* column : groups) gtk_box_pack_start(GTK_BOX(columns), column, TRUE, TRUE, 0);
        GtkWidget* side = gtk_vbox_new(FALSE, 6);
        gtk_box_pack_start(GTK_BOX(columns), side, FALSE, FALSE, 0);

        add_preset_menu(side);
        preview_ = gimp_preview_area_new();
        gtk_widget_set_size_request(preview_, PREVIEW_WIDTH, PREVIEW_HEIGHT);
        GtkWidget* centred = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
        gtk_container_add(GTK_CONTAINER(centred), preview_);
        gtk_box_pack_start(GTK_BOX(side), centred, FALSE, FALSE, 0);
        // The area keeps what is drawn only once it has its size.
        g_signal_connect_swapped(preview_, "size-allocate",
                                 G_CALLBACK(+[](bokeh_dialog* self) { self->draw_preview(); }), this);
        add_map_choice(side);
        add_groups(groups);
        // Comes after the parts are built: it fills the widgets listed by add_groups and draws
        // into preview_.
        show_texts();

        gtk_widget_show_all(dialog);
        const bool accepted = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
        // The map menu and the mask button have no handlers, so this last read is what catches a
        // change made to them just before OK. It must come before the dialog is destroyed with its
        // widgets.
        if (accepted) read_texts();
        gtk_widget_destroy(dialog);
        return accepted;
    }

private:
    // Ties a setting to its widget. The setting's kind tells what the widget is, a check button
    // for a flag and a text entry otherwise, and the casts in show_texts and read_texts rely on
    // that.
    struct entry_of {
        setting id;
        GtkWidget* widget;
    };

    // Both passes of add_groups use this one test, so the groups counted are the groups made.
    static bool shown(const setting_row& row) { return row.control && read_by_buffer_runs(row); }

    // The groups in two columns, the first half of them in the first.
    void add_groups(GtkWidget* const (&columns)[2])
    {
        // The first pass counts the groups, since the split into columns needs the total
        // beforehand. A group is a run of neighbouring rows with one name, so its rows must stand
        // together in the table; a name that came back later would get a second frame.
        std::size_t group_count = 0;
        std::string group;
        for (const setting_row& row : setting_table())
            if (shown(row) && group != row.group) {
                group = row.group;
                ++group_count;
            }
        group.clear();
        std::size_t groups_made = 0;
        GtkWidget* table = nullptr;
        int line = 0;
        for (const setting_row& row : setting_table()) {
            if (!shown(row)) continue;
            if (group != row.group) {
                group = row.group;
                GtkWidget* frame = gimp_frame_new(row.group);
                // With five groups, 0, 2 and 4 are below 5 and go to the first column, while 6 and
                // 8 go to the second; an odd group thus falls to the first.
                GtkWidget* column = columns[2 * groups_made++ < group_count ? 0 : 1];
                gtk_box_pack_start(GTK_BOX(column), frame, FALSE, FALSE, 0);
                // Starts with one row and grows as widgets are attached further down.
                table = gtk_table_new(1, 2, FALSE);
                gtk_table_set_col_spacings(GTK_TABLE(table), 6);
                gtk_container_add(GTK_CONTAINER(frame), table);
                line = 0;
            }
            GtkWidget* widget = nullptr;
            if (row.kind == setting_kind::flag) {
                widget = gtk_check_button_new_with_label(row.caption);
                // A flag spans both columns, because the check button carries its own caption.
                gtk_table_attach_defaults(GTK_TABLE(table), widget, 0, 2, static_cast<guint>(line),
                                          static_cast<guint>(line) + 1);
                g_signal_connect_swapped(widget, "toggled",
                                         G_CALLBACK(+[](bokeh_dialog* self) { self->texts_changed(); }), this);
            } else {
                GtkWidget* label = gtk_label_new(row.caption);
                gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
                gtk_table_attach(GTK_TABLE(table), label, 0, 1, static_cast<guint>(line), static_cast<guint>(line) + 1,
                                 GTK_FILL, GTK_FILL, 0, 0);
                widget = gtk_entry_new();
                // The tooltip adds the values the setting takes, as the entry itself accepts free
                // text.
                gtk_widget_set_tooltip_text(widget, (std::string(row.help) + " (" + setting_values(row) + ")").c_str());
                gtk_table_attach_defaults(GTK_TABLE(table), widget, 1, 2, static_cast<guint>(line),
                                          static_cast<guint>(line) + 1);
                g_signal_connect_swapped(widget, "changed",
                                         G_CALLBACK(+[](bokeh_dialog* self) { self->texts_changed(); }), this);
            }
            entries_.push_back({row.id, widget});
            ++line;
        }
    }

    void add_preset_menu(GtkWidget* box)
    {
        GtkWidget* menu = gtk_combo_box_text_new();
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(menu), "Presets");
        for (const preset& look : builtin_presets())
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(menu), look.name);
        // Selected before the handler is connected, so opening the dialog does not count as
        // choosing a preset.
        gtk_combo_box_set_active(GTK_COMBO_BOX(menu), 0);
        gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
        g_signal_connect(menu, "changed",
                         G_CALLBACK(+[](GtkComboBox* combo, bokeh_dialog* self) { self->preset_chosen(combo); }), this);
    }

    void add_map_choice(GtkWidget* box)
    {
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Depth map or mask"), FALSE, FALSE, 0);
        map_ = gimp_drawable_combo_box_new(nullptr, nullptr);
        // Two different -1s: NO_MAP is the value stored with "None", while the last argument ends
        // the list of columns.
        gimp_int_combo_box_prepend(GIMP_INT_COMBO_BOX(map_), GIMP_INT_STORE_VALUE, NO_MAP, GIMP_INT_STORE_LABEL, "None",
                                   -1);
        gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(map_), choices_.map);
        gtk_box_pack_start(GTK_BOX(box), map_, FALSE, FALSE, 0);
        mask_ = gtk_check_button_new_with_label("Use it as the focus mask (white sharp)");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mask_), choices_.map_is_mask);
        gtk_box_pack_start(GTK_BOX(box), mask_, FALSE, FALSE, 0);
    }

    void preset_chosen(GtkComboBox* menu)
    {
        const int chosen = gtk_combo_box_get_active(menu);
        // Entry 0 is the menu's title and -1 means no selection; neither is a preset.
        if (chosen <= 0) return;
        // Takes up what the widgets hold first, so the preset is laid over the user's current
        // entries. The index drops by one for the title: menu entry 1 is preset 0.
        read_texts();
        choices_.texts = with_preset(choices_.texts, builtin_presets()[static_cast<std::size_t>(chosen) - 1]);
        show_texts();
    }

    void show_texts()
    {
        // Setting a widget fires its change signal. Without this flag, the first one set would
        // make texts_changed read the widgets back and overwrite the new texts of those not yet
        // shown with their old contents.
        showing_ = true;
        for (const entry_of& e : entries_) {
            const std::string& text = choices_.texts[e.id];
            if (setting_info(e.id).kind == setting_kind::flag)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(e.widget), flag_setting(choices_.texts, e.id));
            else
                gtk_entry_set_text(GTK_ENTRY(e.widget), text.c_str());
        }
        showing_ = false;
        draw_preview();
    }

    void read_texts()
    {
        // Copies the entries without checking them; a value that cannot be used shows up when the
        // preview or the blur reads it.
        for (const entry_of& e : entries_)
            choices_.texts[e.id] = setting_info(e.id).kind == setting_kind::flag
                ? flag_text(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(e.widget)))
                : gtk_entry_get_text(GTK_ENTRY(e.widget));
        // Stays NO_MAP if the menu has no active entry.
        gint map = NO_MAP;
        gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(map_), &map);
        choices_.map = map;
        choices_.map_is_mask = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(mask_));
    }

    void texts_changed()
    {
        // Ignores the signals that show_texts itself causes; a change by the user goes on to
        // update the choices and the preview.
        if (showing_) return;
        read_texts();
        draw_preview();
    }

    // The aperture's shape, as the panel's preview shows it; hidden while it cannot be evaluated.
    void draw_preview()
    {
        // Half-typed text, such as an emptied number, can throw on a keystroke. The exception is
        // caught here because it must not pass through GTK's C code, and the next change that can
        // be evaluated shows the area again.
        try {
            const std::vector<std::uint8_t> grey =
                aperture_preview(read_bokeh_params(choices_.texts), PREVIEW_WIDTH, PREVIEW_HEIGHT);
            // One grey byte per pixel, so a row's stride equals its width.
            gimp_preview_area_draw(GIMP_PREVIEW_AREA(preview_), 0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT, GIMP_GRAY_IMAGE,
                                   grey.data(), PREVIEW_WIDTH);
            gtk_widget_show(preview_);
        } catch (const std::exception&) {
            gtk_widget_hide(preview_);
        }
    }

    // The caller's object, which must outlive the dialog. It changes while the user types, even if
    // the dialog is then cancelled, so the caller has to drop it in that case, as `run` does.
    run_choices& choices_;
    std::vector<entry_of> entries_;
    GtkWidget* preview_ = nullptr;
    GtkWidget* map_ = nullptr;
    GtkWidget* mask_ = nullptr;
    // True while show_texts fills the widgets.
    bool showing_ = false;
};

// The last settings of an interactive run, as a settings file words them.
void remember(const settings_texts& texts)
{
    const std::string file = format_settings(texts);
    // The size includes the terminating zero, so what comes back can be read as a C string. GIMP
    // keeps the data for the session; the map is not part of it.
    gimp_set_data(PROCEDURE, file.c_str(), static_cast<guint32>(file.size() + 1));
}

settings_texts remembered()
{
    settings_texts texts;
    const gint size = gimp_get_data_size(PROCEDURE);
    // Nothing stored yet, as on the first run of a session, gives the defaults.
    if (size <= 0) return texts;
    std::vector<char> file(static_cast<std::size_t>(size));
    gimp_get_data(PROCEDURE, file.data());
    // Ends the text whatever was stored, since parse_settings is given a bare pointer.
    file.back() = '\0';
    try {
        parse_settings(file.data(), PROCEDURE, texts);
    } catch (const user_error&) {
        // Fresh defaults, because `texts` may already hold the lines parsed before the one that
        // failed.
        return settings_texts();
    }
    return texts;
}

void run(const gchar*, gint count, const GimpParam* params, gint* result_count, GimpParam** results)
{
    // Static because GIMP reads the results after this function has returned, and the error text
    // is passed as a pointer into `message`.
    static std::array<GimpParam, 2> values;
    static std::string message;
    *result_count = 1;
    *results = values.data();
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    // Comes before the layers are read, as their samples pass through GEGL buffers and babl
    // formats.
    gegl_init(nullptr, nullptr);
    const auto mode = static_cast<GimpRunMode>(params[0].data.d_int32);
    const gint32 image = params[1].data.d_image;
    const gint32 drawable = params[2].data.d_drawable;
    try {
        run_choices choices;
        if (mode == GIMP_RUN_NONINTERACTIVE) {
            // The first three arguments are read above in whichever mode; just a script's call has
            // to bring all seven.
            if (count != 7) {
                values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
                return;
            }
            choices.texts = settings_of(params[3].data.d_string, params[4].data.d_string);
            choices.map = params[5].data.d_drawable;
            choices.map_is_mask = params[6].data.d_int32 != 0;
        } else {
            // Both remaining modes start from the last settings. A repeat with the last values
            // goes straight to the blur, without the dialog and without a map, since the map is
            // not stored.
            choices.texts = remembered();
            if (mode == GIMP_RUN_INTERACTIVE) {
                if (!bokeh_dialog(choices).run()) {
                    values[0].data.d_status = GIMP_PDB_CANCEL;
                    return;
                }
            }
        }
        blur_drawable(image, drawable, choices);
        // Only settings a run took are remembered, so that the next dialog opens with them.
        if (mode == GIMP_RUN_INTERACTIVE) remember(choices.texts);
        // Shows the change on screen; in the mode for scripts this is left to the caller.
        if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    } catch (...) {
        // Everything is caught, as no exception may cross into GIMP's C library, and turned into
        // text for the user or the calling script.
        message = report_of(std::current_exception()).text;
        // An interactive run shows the message itself; it is also returned as a second value next
        // to the status, in whichever mode.
        if (mode == GIMP_RUN_INTERACTIVE) gimp_message(message.c_str());
        values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(message.c_str());
        *result_count = 2;
    }
}

// The two null entries are the init and quit hooks, which this plug-in does without. The MAIN
// macro refers to this variable by name, so it cannot be renamed.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

} // namespace

// Expands to the program's main function, which passes PLUG_IN_INFO to libgimp; GIMP then has
// `query` or `run` called as needed.
MAIN()

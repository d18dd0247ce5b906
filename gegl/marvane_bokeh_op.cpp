#include "buffer_run.h"
#include "error_report.h"
#include "settings.h"

#include <gegl-plugin.h>
#include <gegl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// The operation marvane:bokeh: a GEGL module whose properties are the settings of a run on
// pixels in memory, made from the settings table, and whose auxiliary input is a depth map
// or a focus mask. It always works in linear light: GEGL's buffers are linear already.

namespace {

// The property ids past the settings' own (a setting's id is its index + 1).
constexpr guint AUX_IS_MASK = SETTING_COUNT + 1;
// Bounds for values the settings take without a limit of their own; the run checks them.
constexpr double LARGEST_REAL = 1e7;

// The samples handed to the session: encoded (sRGB) 16-bit RGBA, which the run takes back
// to linear light with the same curve as marvane-cli --linear does for a file.
const char* const SAMPLES_FORMAT = "R'G'B'A u16";
// The auxiliary input's samples as a grey file holds them: lighter is nearer, or sharper.
const char* const MAP_FORMAT = "Y' float";

struct MarvaneBokeh {
    GeglOperationComposer parent_instance;
    settings_texts* texts;
    gboolean aux_is_mask;
};

struct MarvaneBokehClass {
    GeglOperationComposerClass parent_class;
};

GType marvane_bokeh_type = 0;
gpointer parent_class = nullptr;

MarvaneBokeh* self_of(GObject* object)
{
    return reinterpret_cast<MarvaneBokeh*>(object);
}

bool is_setting_property(guint id)
{
    return id >= 1 && id <= SETTING_COUNT;
}

const setting_row& row_of(guint id)
{
    return setting_table()[id - 1];
}

// The property's name: the settings file's key with '-' for '_', as GObject names them.
std::string property_name(const setting_row& row)
{
    std::string name = row.key;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The shortest text that reads back as `value`, in the "C" notation.
std::string real_text(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

bool is_property_of_op(const setting_row& row)
{
    return read_by_buffer_runs(row) && row.id != setting::linear;
}

// The row's range is where GIMP's sliders go; the values a property takes are the range's only
// when the setting refuses what lies beyond it.
GParamSpec* param_spec_of(const setting_row& row)
{
    const std::string name = property_name(row);
    const std::string blurb = std::string(row.help) + " (" + setting_values(row) + ")";
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);
    const settings_texts defaults;
    const std::optional<setting_range>& range = row.range;
    const bool held = range && !range->beyond;
    switch (row.kind) {
    case setting_kind::real: {
        const double lowest = range ? range->lowest : -LARGEST_REAL, highest = range ? range->highest : LARGEST_REAL;
        GParamSpec* param = gegl_param_spec_double(name.c_str(), row.caption, blurb.c_str(), held ? lowest : -LARGEST_REAL,
                                                  held ? highest : LARGEST_REAL, real_setting(defaults, row.id),
                                                  lowest, highest, 1.0, flags);
        if (range) gegl_param_spec_double_set_steps(GEGL_PARAM_SPEC_DOUBLE(param), range->step, range->step * 10);
        return param;
    }
    case setting_kind::integer: {
        const std::int32_t fallback = integer_setting(defaults, row.id);
        int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
        if (range) {
            lowest = static_cast<int>(range->lowest);
            highest = static_cast<int>(range->highest);
        } else if (!row.choices.empty()) {
            lowest = std::min(fallback, std::atoi(row.choices.front()));
            highest = std::atoi(row.choices.back());
        }
        return gegl_param_spec_int(name.c_str(), row.caption, blurb.c_str(),
                                   held ? lowest : std::numeric_limits<int>::min(),
                                   held ? highest : std::numeric_limits<int>::max(), fallback, lowest, highest, 1.0, flags);
    }
    case setting_kind::flag:
        return g_param_spec_boolean(name.c_str(), row.caption, blurb.c_str(), flag_setting(defaults, row.id), flags);
    case setting_kind::choice:
    case setting_kind::text:
    case setting_kind::numbers:
        break;
    }
    return g_param_spec_string(name.c_str(), row.caption, blurb.c_str(), row.default_text, flags);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* param)
{
    MarvaneBokeh* self = self_of(object);
    if (id == AUX_IS_MASK) {
        self->aux_is_mask = g_value_get_boolean(value);
        return;
    }
    if (!is_setting_property(id)) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    std::string& text = (*self->texts)[row_of(id).id];
    if (G_VALUE_HOLDS_DOUBLE(value))
        text = real_text(g_value_get_double(value));
    else if (G_VALUE_HOLDS_INT(value))
        text = std::to_string(g_value_get_int(value));
    else if (G_VALUE_HOLDS_BOOLEAN(value))
        text = flag_text(g_value_get_boolean(value));
    else
        text = g_value_get_string(value) ? g_value_get_string(value) : "";
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* param)
{
    const MarvaneBokeh* self = self_of(object);
    if (id == AUX_IS_MASK) {
        g_value_set_boolean(value, self->aux_is_mask);
        return;
    }
    if (!is_setting_property(id)) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    // The texts hold only what set_property wrote, so they convert.
    const settings_texts& texts = *self->texts;
    const setting id_of = row_of(id).id;
    if (G_VALUE_HOLDS_DOUBLE(value))
        g_value_set_double(value, real_setting(texts, id_of));
    else if (G_VALUE_HOLDS_INT(value))
        g_value_set_int(value, integer_setting(texts, id_of));
    else if (G_VALUE_HOLDS_BOOLEAN(value))
        g_value_set_boolean(value, flag_setting(texts, id_of));
    else
        g_value_set_string(value, texts[id_of].c_str());
}

void finalize(GObject* object)
{
    delete self_of(object)->texts;
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

void prepare(GeglOperation* operation)
{
    const Babl* space = gegl_operation_get_source_space(operation, "input");
    gegl_operation_set_format(operation, "input", babl_format_with_space("RGBA float", space));
    gegl_operation_set_format(operation, "aux", babl_format_with_space(MAP_FORMAT, space));
    gegl_operation_set_format(operation, "output", babl_format_with_space("RGBA float", space));
}

GeglRectangle whole_input(GeglOperation* operation)
{
    const GeglRectangle* input = gegl_operation_source_get_bounding_box(operation, "input");
    return input ? *input : GeglRectangle{0, 0, 0, 0};
}

// Every output pixel depends on the whole picture (and the whole map): the blur runs once,
// on all of it.
GeglRectangle required_for_output(GeglOperation* operation, const gchar* pad, const GeglRectangle*)
{
    if (g_strcmp0(pad, "aux") == 0) {
        const GeglRectangle* aux = gegl_operation_source_get_bounding_box(operation, "aux");
        return aux ? *aux : GeglRectangle{0, 0, 0, 0};
    }
    return whole_input(operation);
}

GeglRectangle cached_region(GeglOperation* operation, const GeglRectangle*)
{
    return whole_input(operation);
}

depth_map map_of(GeglBuffer* aux)
{
    const GeglRectangle* extent = gegl_buffer_get_extent(aux);
    depth_map map;
    map.width = extent->width;
    map.height = extent->height;
    map.values.resize(static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height));
    gegl_buffer_get(aux, extent, 1.0, babl_format(MAP_FORMAT), map.values.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_CLAMP);
    for (float& v : map.values) v = std::clamp(v, 0.0f, 1.0f);
    return map;
}

// The output region is the whole picture, as cached_region asks.
gboolean process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* aux, GeglBuffer* output, const GeglRectangle*,
                 gint)
{
    const MarvaneBokeh* self = reinterpret_cast<MarvaneBokeh*>(operation);
    const GeglRectangle whole = whole_input(operation);
    if (whole.width <= 0 || whole.height <= 0) return TRUE;
    try {
        settings_texts texts = *self->texts;
        texts[setting::linear] = flag_text(true);
        buffer_maps maps;
        if (aux && gegl_buffer_get_extent(aux)->width > 0 && gegl_buffer_get_extent(aux)->height > 0)
            (self->aux_is_mask ? maps.mask : maps.depth) = map_of(aux);
        pixel_buffer pixels;
        pixels.width = whole.width;
        pixels.height = whole.height;
        pixels.channels = 4;
        pixels.bits = 16;
        pixels.samples16.resize(static_cast<std::size_t>(whole.width) * static_cast<std::size_t>(whole.height) * 4);
        // In the input's own space, so that the samples are the file's as marvane-cli reads them.
        const Babl* samples =
            babl_format_with_space(SAMPLES_FORMAT, gegl_operation_get_source_space(operation, "input"));
        gegl_buffer_get(input, &whole, 1.0, samples, pixels.samples16.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        const pixel_buffer blurred = blur_buffer(std::move(pixels), texts, maps);
        gegl_buffer_set(output, &whole, 0, samples, blurred.samples16.data(), GEGL_AUTO_ROWSTRIDE);
        return TRUE;
    } catch (...) {
        // GEGL has no way to refuse: the message is a warning, and the picture passes unblurred.
        g_warning("marvane:bokeh: %s", report_of(std::current_exception()).text.c_str());
        gegl_buffer_copy(input, &whole, GEGL_ABYSS_NONE, output, &whole);
        return TRUE;
    }
}

void class_init(gpointer klass, gpointer)
{
    parent_class = g_type_class_peek_parent(klass);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    for (const setting_row& row : setting_table())
        if (is_property_of_op(row))
            g_object_class_install_property(object_class, static_cast<guint>(row.id) + 1, param_spec_of(row));
    g_object_class_install_property(
        object_class, AUX_IS_MASK,
        g_param_spec_boolean("aux-is-mask", "Auxiliary input is a focus mask",
                             "read the auxiliary input as a focus mask (white sharp, black blurred by the radius) "
                             "instead of a depth map (lighter nearer)",
                             FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT)));

    GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
    operation_class->prepare = prepare;
    operation_class->get_required_for_output = required_for_output;
    operation_class->get_cached_region = cached_region;
    operation_class->threaded = FALSE;
    GeglOperationComposerClass* composer_class = GEGL_OPERATION_COMPOSER_CLASS(klass);
    composer_class->process = process;
    composer_class->aux_label = "Depth map or focus mask";
    composer_class->aux_description = "a grey picture of the input's shape: lighter is nearer, or for a mask sharper";
    gegl_operation_class_set_keys(operation_class, "name", "marvane:bokeh", "title", "Marvane Bokeh", "categories",
                                  "blur", "description",
                                  "The out-of-focus blur of a camera lens: an aperture with a brightness profile, "
                                  "blades and swirl, boosted highlights, and depth-aware layers from a depth map "
                                  "or a mask on the auxiliary input. In linear light, at the buffer's own size.",
                                  nullptr);
}

void instance_init(GTypeInstance* instance, gpointer)
{
    MarvaneBokeh* self = reinterpret_cast<MarvaneBokeh*>(instance);
    self->texts = new settings_texts();
    self->aux_is_mask = FALSE;
}

const GeglModuleInfo MODULE_INFO = {GEGL_MODULE_ABI_VERSION};

} // namespace

extern "C" G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*)
{
    return &MODULE_INFO;
}

extern "C" G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module)
{
    const GTypeInfo info = {sizeof(MarvaneBokehClass), nullptr, nullptr,       class_init, nullptr, nullptr,
                            sizeof(MarvaneBokeh),      0,       instance_init, nullptr};
    marvane_bokeh_type = g_type_module_register_type(module, GEGL_TYPE_OPERATION_COMPOSER, "MarvaneBokeh", &info,
                                                     static_cast<GTypeFlags>(0));
    return TRUE;
}

/*
 * Offers the blur to Python through pybind11. A call to bokeh() turns its keywords into settings
 * texts, its depth and mask arrays into float maps and its picture into 8- or 16-bit samples, runs
 * blur_buffer on these copies, and converts the result back to the input's sample type. Python
 * objects are touched only while the GIL is held, before and after the blur. Float pictures travel
 * as 16-bit samples, so their results have at most 65536 levels.
 */
#include "buffer_run.h"
#include "errors.h"
#include "presets.h"
#include "settings.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace py = pybind11;

namespace {

constexpr const char* MAP_SHAPES = "an H x W or H x W x 1 array of uint8, uint16 or float32";

// The keyword arguments bokeh() takes besides the settings.
constexpr const char* PRESET_ARGUMENT = "preset";
constexpr const char* DEPTH_ARGUMENT = "depth";
constexpr const char* MASK_ARGUMENT = "mask";

// A Python value as the setting's text: flags from bools, lists of numbers from sequences,
// anything else as Python writes it.
std::string setting_text(const py::handle& value)
{
    // Without this branch True would fall through to the last line and become Python's own "True"
    // instead of the settings' flag text.
    if (py::isinstance<py::bool_>(value)) return flag_text(value.cast<bool>());
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        std::string joined;
        // Items go through the same conversion, so [1, 2.5] becomes "1,2.5"; an empty sequence
        // gives an empty text.
        for (const py::handle item : value) joined += (joined.empty() ? "" : ",") + setting_text(item);
        return joined;
    }
    return py::str(value).cast<std::string>();
}

// depth= and mask= take an array, or like the settings of those keys a file's name.
bool is_map_argument(const std::string& key)
{
    return key == DEPTH_ARGUMENT || key == MASK_ARGUMENT;
}

// An array given for a map.
bool map_given(const py::kwargs& keywords, const char* key)
{
    // The counterpart of the skip in settings_of: a file's name is a setting and is handled there,
    // an array is converted by bokeh(), and None counts as not given.
    return keywords.contains(key) && !keywords[key].is_none() && !py::isinstance<py::str>(keywords[key]);
}

// The settings of a call: the defaults, the preset's, then each keyword's, checked as a
// settings file checks its lines.
settings_texts settings_of(const py::kwargs& keywords)
{
    settings_texts texts;
    // Laid down before the loop, so a keyword wins over the preset wherever it stands in the call:
    // with radius=30 and a preset, the radius is 30.
    if (keywords.contains(PRESET_ARGUMENT) && !keywords[PRESET_ARGUMENT].is_none())
        texts = with_preset(texts, preset_named(setting_text(keywords[PRESET_ARGUMENT])));
    for (const auto& [name, value] : keywords) {
        const std::string key = py::str(name).cast<std::string>();
        if (key == PRESET_ARGUMENT || (is_map_argument(key) && !py::isinstance<py::str>(value))) continue;
        const setting_row* row = find_setting_by_key(key);
        // A key that exists but is not read by buffer runs is refused like a misspelt one, so no
        // keyword is silently without effect.
        if (!row || !read_by_buffer_runs(*row))
            throw settings_error("marvane.bokeh has no setting \"" + key + "\"; marvane.defaults() lists them.");
        texts[row->id] = setting_text(value);
        check_setting_text(*row, texts[row->id]);
    }
    return texts;
}

// Tests the sample type without converting. A float64 array therefore matches none of the types
// tried and is refused by the callers, not narrowed.
template <class T> bool holds(const py::array& array)
{
    return py::isinstance<py::array_t<T>>(array);
}

std::string dtype_name(const py::array& array)
{
    return py::str(array.dtype()).cast<std::string>();
}

// A sample of 0..1 in 16 bits, rounded to the nearest; out of range and NaN taken to the range.
std::uint16_t to_16_bits(float value)
{
    // NaN needs its own test because std::clamp would hand it back unchanged, and std::lround has
    // no defined result for it. Otherwise 0.5 becomes 32767.5 and rounds up to 32768.
    const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    return static_cast<std::uint16_t>(std::lround(clamped * 65535.0f));
}

// The pixels of an H x W x 3 or 4 array; float32 samples of 0..1 go to 16 bits.
pixel_buffer pixels_of(const py::array& picture)
{
    if (picture.ndim() != 3 || (picture.shape(2) != 3 && picture.shape(2) != 4))
        throw py::value_error("marvane.bokeh takes an H x W x 3 (RGB) or H x W x 4 (RGBA) array");
    pixel_buffer pixels;
    pixels.height = static_cast<int>(picture.shape(0));
    pixels.width = static_cast<int>(picture.shape(1));
    pixels.channels = static_cast<int>(picture.shape(2));
    const auto count = static_cast<std::size_t>(picture.size());
    if (holds<std::uint8_t>(picture)) {
        // The c_style request yields contiguous rows, copying when the array is a strided view or
        // in Fortran order; only then may `count` samples be read straight from data(). The same
        // holds for the other two types.
        const auto samples = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(picture);
        pixels.samples8.assign(samples.data(), samples.data() + count);
    } else if (holds<std::uint16_t>(picture)) {
        const auto samples = py::array_t<std::uint16_t, py::array::c_style | py::array::forcecast>::ensure(picture);
        pixels.bits = 16;
        pixels.samples16.assign(samples.data(), samples.data() + count);
    } else if (holds<float>(picture)) {
        const auto samples = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(picture);
        pixels.bits = 16;
        pixels.samples16.resize(count);
        std::transform(samples.data(), samples.data() + count, pixels.samples16.begin(), to_16_bits);
    } else {
        throw py::type_error("marvane.bokeh takes arrays of uint8, uint16 or float32, not " + dtype_name(picture));
    }
    return pixels;
}

// A map of 0..1 from a 2-D array: 8- and 16-bit samples over their largest value.
depth_map map_of(const py::handle& given, const char* argument)
{
    const auto array = py::cast<py::array>(given);
    if (array.ndim() != 2 && !(array.ndim() == 3 && array.shape(2) == 1))
        throw py::value_error(std::string(argument) + " must be " + MAP_SHAPES);
    depth_map map;
    map.height = static_cast<int>(array.shape(0));
    map.width = static_cast<int>(array.shape(1));
    const auto count = static_cast<std::size_t>(array.size());
    map.values.resize(count);
    // The sample type cannot be deduced from the argument `largest`, which is why the calls below
    // spell out operator() with its type. An 8-bit 255 becomes 1.0 and a 16-bit 32768 about 0.5;
    // the clamp matters for float samples, which are divided by 1.
    const auto scaled = [&]<class T>(float largest) {
        const auto samples = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
        std::transform(samples.data(), samples.data() + count, map.values.begin(), [&](T v) {
            const float value = static_cast<float>(v) / largest;
            return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        });
    };
    if (holds<std::uint8_t>(array))
        scaled.operator()<std::uint8_t>(255.0f);
    else if (holds<std::uint16_t>(array))
        scaled.operator()<std::uint16_t>(65535.0f);
    else if (holds<float>(array))
        scaled.operator()<float>(1.0f);
    else
        throw py::type_error(std::string(argument) + " must be " + MAP_SHAPES + ", not " + dtype_name(array));
    if (map.width == 0 || map.height == 0) throw py::value_error(std::string(argument) + " is empty");
    return map;
}

// The result in the array type it came as.
py::array array_of(const pixel_buffer& pixels, const py::array& like)
{
    // The shape is taken from `pixels`, while `like` decides only the sample type.
    const std::vector<py::ssize_t> shape{pixels.height, pixels.width, pixels.channels};
    if (holds<std::uint8_t>(like)) {
        py::array_t<std::uint8_t> out(shape);
        // Copies as many bytes as the samples hold, so it relies on the blur returning the sample
        // depth it was given and exactly height x width x channels samples.
        std::memcpy(out.mutable_data(), pixels.samples8.data(), pixels.samples8.size());
        return out;
    }
    if (holds<std::uint16_t>(like)) {
        py::array_t<std::uint16_t> out(shape);
        std::memcpy(out.mutable_data(), pixels.samples16.data(), pixels.samples16.size() * sizeof(std::uint16_t));
        return out;
    }
    py::array_t<float> out(shape);
    // The inverse of to_16_bits, up to its rounding: 32768 comes back as about 0.500008.
    std::transform(pixels.samples16.begin(), pixels.samples16.end(), out.mutable_data(),
                   [](std::uint16_t v) { return static_cast<float>(v) / 65535.0f; });
    return out;
}

py::array bokeh(const py::array& picture, const py::kwargs& keywords)
{
    // Settings come first, so a bad keyword is refused before any array is converted.
    const settings_texts texts = settings_of(keywords);
    buffer_maps maps;
    if (map_given(keywords, DEPTH_ARGUMENT)) maps.depth = map_of(keywords[DEPTH_ARGUMENT], DEPTH_ARGUMENT);
    if (map_given(keywords, MASK_ARGUMENT)) maps.mask = map_of(keywords[MASK_ARGUMENT], MASK_ARGUMENT);
    pixel_buffer pixels = pixels_of(picture);
    {
        // Other Python threads may run during the blur, so nothing in this block may touch a
        // Python object. The GIL is taken back at the closing brace, also when blur_buffer throws,
        // before array_of allocates the result.
        const py::gil_scoped_release working;
        pixels = blur_buffer(std::move(pixels), texts, maps);
    }
    return array_of(pixels, picture);
}

py::list preset_names()
{
    py::list names;
    for (const preset& look : builtin_presets()) names.append(look.name);
    return names;
}

py::dict defaults()
{
    py::dict texts;
    // Filtered by the same test as in settings_of, so the keys listed are the ones bokeh()
    // accepts.
    for (const setting_row& row : setting_table())
        if (read_by_buffer_runs(row)) texts[row.key] = row.default_text;
    return texts;
}

} // namespace

PYBIND11_MODULE(marvane, module)
{
    module.doc() = "Marvane: the out-of-focus blur of a camera lens (bokeh) on pictures held in NumPy arrays.";
    module.attr("__version__") = MARVANE_VERSION;
    // Based on ValueError, so a caller catching that gets these errors together with the shape
    // errors thrown above; a wrong sample type raises TypeError instead.
    py::register_exception<user_error>(module, "Error", PyExc_ValueError);
    module.def("bokeh", &bokeh, py::arg("picture"),
               "bokeh(picture, *, preset=None, depth=None, mask=None, **settings) -> array\n\n"
               "The picture (H x W x 3 or 4 of uint8, uint16 or float32 0..1) blurred at its own size, as\n"
               "marvane-cli --fft-size full blurs a file of it; the result has its shape and type.\n"
               "Settings are named by their keys in settings files (radius=30, blades=6, linear=True);\n"
               "preset names a built-in preset whose settings come first. depth is a map of the picture\n"
               "(lighter is nearer), mask one that keeps white sharp; either may be a file's name.\n"
               "Refused values raise marvane.Error with marvane-cli's message.");
    module.def("presets", &preset_names, "The names of the built-in presets.");
    module.def("defaults", &defaults, "Every setting bokeh() takes, with its default as text.");
}

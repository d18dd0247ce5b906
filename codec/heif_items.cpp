#include "heif_items.h"

#include "errors.h"
#include "picture_limit.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t four_cc(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

// How much a coded picture may exceed its declared size: its coding blocks, at most 64 pixels
// a side, may pad it.
constexpr std::uint64_t CODING_PADDING = 64;
// How deeply pictures may be derived from pictures (a grid of overlays of tiles is three), and
// how many parts one picture may be made of: a grid of 256 x 256 tiles with as many alpha tiles.
constexpr int MAX_DERIVATION = 8;
constexpr std::uint64_t MAX_PARTS = std::uint64_t{1} << 18;

[[noreturn]] void refuse(const std::string& reason) { throw picture_format_error("HEIF error: " + reason); }

// Big-endian numbers within `size` bytes at `data`; a read past the end gives false.
bool number_at(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t length, std::uint64_t* value)
{
    if (at > size || size - at < length || length > 8) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < length; ++i) v = v << 8 | data[at + i];
    *value = v;
    return true;
}

// The boxes one after another in [begin, end) of the file, up to the first that does not fit.
std::vector<heif_box> boxes_in(const heif_structure& file, std::size_t begin, std::size_t end)
{
    std::vector<heif_box> boxes;
    while (end - begin >= 8) {
        std::uint64_t size = 0, type = 0;
        number_at(file.data, file.size, begin, 4, &size);
        number_at(file.data, file.size, begin + 4, 4, &type);
        std::size_t header = 8;
        if (size == 1) {
            if (!number_at(file.data, file.size, begin + 8, 8, &size)) break;
            header = 16;
        } else if (size == 0) {
            size = end - begin;
        }
        if (size < header || size > end - begin) break;
        boxes.push_back({static_cast<std::uint32_t>(type), begin + header, begin + static_cast<std::size_t>(size)});
        begin += static_cast<std::size_t>(size);
    }
    return boxes;
}

const heif_box* find_box(const std::vector<heif_box>& boxes, std::uint32_t type)
{
    const auto found = std::find_if(boxes.begin(), boxes.end(), [type](const heif_box& b) { return b.type == type; });
    return found == boxes.end() ? nullptr : &*found;
}
// The box found would die with the list.
const heif_box* find_box(std::vector<heif_box>&& boxes, std::uint32_t type) = delete;

// Reads fields one after another within a box's contents; a read past its end marks it failed
// and gives 0.
struct field_reader {
    const heif_structure& file;
    std::size_t at;
    std::size_t end;
    bool failed = false;

    std::uint64_t next(std::size_t length)
    {
        std::uint64_t value = 0;
        if (failed || !number_at(file.data, end, at, length, &value)) {
            failed = true;
            return 0;
        }
        at += length;
        return value;
    }
};

void read_items(heif_structure* file, const heif_box& iinf)
{
    field_reader fields{*file, iinf.begin, iinf.end};
    const std::uint64_t version = fields.next(4) >> 24;
    fields.next(version == 0 ? 2 : 4);
    if (fields.failed) return;
    for (const heif_box& infe : boxes_in(*file, fields.at, iinf.end)) {
        if (infe.type != four_cc("infe")) continue;
        field_reader entry{*file, infe.begin, infe.end};
        const std::uint64_t entry_version = entry.next(4) >> 24;
        // Versions 0 and 1 have no item type: no picture.
        if (entry_version < 2) continue;
        const std::uint64_t id = entry.next(entry_version == 2 ? 2 : 4);
        entry.next(2);
        const std::uint64_t type = entry.next(4);
        if (!entry.failed) file->items.push_back({static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(type)});
    }
}

void read_references(heif_structure* file, const heif_box& iref)
{
    field_reader header{*file, iref.begin, iref.end};
    const std::size_t id_length = (header.next(4) >> 24) == 0 ? 2 : 4;
    if (header.failed) return;
    for (const heif_box& kind : boxes_in(*file, header.at, iref.end)) {
        field_reader fields{*file, kind.begin, kind.end};
        heif_reference reference{kind.type, static_cast<std::uint32_t>(fields.next(id_length)), {}};
        const std::uint64_t count = fields.next(2);
        for (std::uint64_t i = 0; i < count && !fields.failed; ++i) {
            const auto to = static_cast<std::uint32_t>(fields.next(id_length));
            if (!fields.failed) reference.to.push_back(to);
        }
        file->references.push_back(std::move(reference));
    }
}

void read_properties(heif_structure* file, const heif_box& iprp)
{
    const std::vector<heif_box> inside = boxes_in(*file, iprp.begin, iprp.end);
    if (const heif_box* ipco = find_box(inside, four_cc("ipco"))) file->properties = boxes_in(*file, ipco->begin, ipco->end);
    for (const heif_box& ipma : inside) {
        if (ipma.type != four_cc("ipma")) continue;
        field_reader fields{*file, ipma.begin, ipma.end};
        const std::uint64_t version_and_flags = fields.next(4);
        const std::size_t id_length = (version_and_flags >> 24) < 1 ? 2 : 4;
        const std::size_t index_length = version_and_flags & 1 ? 2 : 1;
        const std::uint64_t entries = fields.next(4);
        for (std::uint64_t e = 0; e < entries && !fields.failed; ++e) {
            const auto id = static_cast<std::uint32_t>(fields.next(id_length));
            const std::uint64_t count = fields.next(1);
            for (std::uint64_t a = 0; a < count && !fields.failed; ++a) {
                // The top bit says whether the property is essential.
                const std::uint64_t association = fields.next(index_length) & (index_length == 2 ? 0x7FFF : 0x7F);
                if (!fields.failed) file->associations.emplace_back(id, static_cast<std::uint32_t>(association));
            }
        }
    }
}

void read_locations(heif_structure* file, const heif_box& iloc)
{
    field_reader fields{*file, iloc.begin, iloc.end};
    const std::uint64_t version = fields.next(4) >> 24;
    const std::uint64_t sizes = fields.next(2);
    const std::size_t offset_length = sizes >> 12 & 15, length_length = sizes >> 8 & 15, base_length = sizes >> 4 & 15;
    const std::size_t index_length = version >= 1 ? sizes & 15 : 0;
    const std::uint64_t count = fields.next(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && !fields.failed; ++i) {
        heif_location location;
        location.item = static_cast<std::uint32_t>(fields.next(version < 2 ? 2 : 4));
        const std::uint64_t method = version >= 1 ? fields.next(2) & 15 : 0;
        fields.next(2);  // data_reference_index
        const std::uint64_t base = fields.next(base_length);
        const std::uint64_t extents = fields.next(2);
        for (std::uint64_t e = 0; e < extents && !fields.failed; ++e) {
            fields.next(index_length);
            const std::uint64_t offset = fields.next(offset_length);
            const std::uint64_t length = fields.next(length_length);
            location.extents.emplace_back(base + offset, length);
        }
        location.in_idat = method == 1;
        // Data made of other items' data (method 2) is no picture libheif decodes.
        if (!fields.failed && method <= 1) file->locations.push_back(std::move(location));
    }
}

// A picture's size in pixels.
struct picture_size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// What a bitstream says of its pictures' size: the largest it codes, and the largest a frame of
// it could still declare (AV1's frame headers may override the sequence's size).
struct coded_picture {
    picture_size size;
    picture_size declarable;
};

// Reads bits from the most significant within [data, data + size); a read past the end marks it
// failed and gives 0.
struct bit_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t bit = 0;
    bool failed = false;

    std::uint64_t bits(unsigned count)
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (bit >= size * 8) {
                failed = true;
                return 0;
            }
            value = value << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
            ++bit;
        }
        return value;
    }
    void skip(std::size_t count)
    {
        if (count > size * 8 - std::min(bit, size * 8)) failed = true;
        bit += count;
    }
    // Exp-Golomb, ue(v): decoders refuse more than 31 leading zeros.
    std::uint64_t ue()
    {
        unsigned zeros = 0;
        while (!failed && bits(1) == 0 && !failed)
            if (++zeros > 31) failed = true;
        return failed ? 0 : (std::uint64_t{1} << zeros) - 1 + bits(zeros);
    }
    // AV1's uvlc(): 32 or more leading zeros give the largest value.
    void uvlc()
    {
        unsigned zeros = 0;
        while (!failed && bits(1) == 0 && !failed) ++zeros;
        if (zeros < 32) bits(zeros);
    }
};

// The luma size of an HEVC sequence parameter set (NAL unit type 33 of the base layer, which
// alone libde265 decodes), or none for another unit or one too short to say.
std::optional<coded_picture> hevc_coded_size(const std::uint8_t* nal, std::size_t size)
{
    if (size < 3 || (nal[0] >> 1 & 0x3F) != 33 || ((nal[0] & 1) << 5 | nal[1] >> 3) != 0) return std::nullopt;
    // The size comes within the first hundred bytes; 00 00 03 is an escaped 00 00.
    std::vector<std::uint8_t> rbsp;
    int zeros = 0;
    for (std::size_t i = 2; i < size && rbsp.size() < 256; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    bit_reader r{rbsp.data(), rbsp.size()};
    r.bits(4);
    const auto sub_layers = static_cast<unsigned>(r.bits(3));
    r.bits(1);
    // profile_tier_level: the general profile and level, then what each sub-layer has.
    r.skip(96);
    bool profile_present[8] = {}, level_present[8] = {};
    for (unsigned i = 0; i < sub_layers; ++i) {
        profile_present[i] = r.bits(1);
        level_present[i] = r.bits(1);
    }
    if (sub_layers > 0) r.skip(2 * (8 - sub_layers));
    for (unsigned i = 0; i < sub_layers; ++i) r.skip((profile_present[i] ? 88 : 0) + (level_present[i] ? 8 : 0));
    r.ue();  // sps_seq_parameter_set_id
    if (r.ue() == 3) r.bits(1);  // chroma_format_idc, separate_colour_plane_flag
    const std::uint64_t width = r.ue();
    const std::uint64_t height = r.ue();
    if (r.failed) return std::nullopt;
    return coded_picture{{width, height}, {width, height}};
}

// The maximum frame size of an AV1 sequence header's payload, and where frames may override it,
// the largest its frame_width_bits allow.
std::optional<coded_picture> av1_coded_size(const std::uint8_t* payload, std::size_t size)
{
    bit_reader r{payload, size};
    r.bits(3);  // seq_profile
    r.bits(1);  // still_picture
    const bool reduced = r.bits(1);
    if (reduced) {
        r.bits(5);
    } else {
        bool decoder_model = false;
        std::uint64_t buffer_delay_length = 0;
        if (r.bits(1)) {  // timing_info_present_flag
            r.skip(64);
            if (r.bits(1)) r.uvlc();  // equal_picture_interval
            decoder_model = r.bits(1);
            if (decoder_model) {
                buffer_delay_length = r.bits(5) + 1;
                r.skip(32 + 5 + 5);
            }
        }
        const bool initial_display_delay = r.bits(1);
        const std::uint64_t operating_points = r.bits(5) + 1;
        for (std::uint64_t i = 0; i < operating_points && !r.failed; ++i) {
            r.bits(12);
            if (r.bits(5) > 7) r.bits(1);  // seq_level_idx, seq_tier
            if (decoder_model && r.bits(1)) r.skip(2 * buffer_delay_length + 1);
            if (initial_display_delay && r.bits(1)) r.bits(4);
        }
    }
    const auto width_bits = static_cast<unsigned>(r.bits(4) + 1);
    const auto height_bits = static_cast<unsigned>(r.bits(4) + 1);
    const picture_size largest{r.bits(width_bits) + 1, r.bits(height_bits) + 1};
    if (r.failed) return std::nullopt;
    if (reduced) return coded_picture{largest, largest};
    return coded_picture{largest, {std::uint64_t{1} << width_bits, std::uint64_t{1} << height_bits}};
}

coded_picture larger(const coded_picture& a, const std::optional<coded_picture>& b)
{
    if (!b) return a;
    return {{std::max(a.size.width, b->size.width), std::max(a.size.height, b->size.height)},
            {std::max(a.declarable.width, b->declarable.width), std::max(a.declarable.height, b->declarable.height)}};
}

// The sizes of the sequence headers among AV1's OBUs in `stream`, an OBU without a size field
// reaching to its end.
coded_picture av1_stream_size(const std::vector<std::uint8_t>& stream)
{
    coded_picture largest;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::uint8_t header = stream[at];
        at += header & 4 ? 2 : 1;
        std::uint64_t length = stream.size() - std::min(at, stream.size());
        if (header & 2) {
            // leb128, at most eight bytes.
            length = 0;
            for (unsigned i = 0;; ++i) {
                if (at >= stream.size() || i == 8) return largest;
                const std::uint8_t byte = stream[at++];
                length |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                if (!(byte & 0x80)) break;
            }
        }
        if (at > stream.size()) break;
        const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(length, stream.size() - at));
        if ((header >> 3 & 15) == 1) largest = larger(largest, av1_coded_size(stream.data() + at, available));
        if (length > stream.size() - at) break;
        at += static_cast<std::size_t>(length);
    }
    return largest;
}

// The sizes of the parameter sets among HEVC NAL units that each follow their length in four
// bytes, as libheif gives them to the decoder.
coded_picture hevc_stream_size(const std::vector<std::uint8_t>& stream)
{
    coded_picture largest;
    std::size_t at = 0;
    std::uint64_t length = 0;
    while (number_at(stream.data(), stream.size(), at, 4, &length) && length <= stream.size() - at - 4) {
        largest = larger(largest, hevc_coded_size(stream.data() + at + 4, static_cast<std::size_t>(length)));
        at += 4 + static_cast<std::size_t>(length);
    }
    return largest;
}

// An orientation as a mirror left-right (or none) followed by `quarters` quarter turns clockwise.
struct dihedral {
    bool mirrored = false;
    unsigned quarters = 0;

    void turn_anticlockwise(unsigned q) { quarters = (quarters + 4 - q % 4) % 4; }
    // A mirror after a turn is the mirror before the opposite turn.
    void mirror_left_right()
    {
        mirrored = !mirrored;
        quarters = (4 - quarters) % 4;
    }
    int exif_orientation() const
    {
        static constexpr int plain[] = {1, 6, 3, 8}, mirror[] = {2, 7, 4, 5};
        return mirrored ? mirror[quarters] : plain[quarters];
    }
};

// What the checks of one item's decoding look up, gathered once.
struct item_index {
    const heif_structure& file;
    // What a hostile file gives twice (types, locations, sizes) is checked in every version,
    // whichever libheif takes.
    std::map<std::uint32_t, std::vector<std::uint32_t>> types;
    std::map<std::uint32_t, std::vector<std::uint32_t>> properties;
    std::map<std::uint32_t, std::vector<const heif_location*>> locations;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derived_from;  // dimg
    std::map<std::uint32_t, std::vector<std::uint32_t>> auxiliaries;   // the items whose auxl names the key
    std::map<std::uint32_t, std::uint64_t> pixels_of;                  // decoded pixels of each item checked
    std::vector<std::uint32_t> open;                                   // the items being checked, outermost first
    std::uint64_t parts = 0;
    std::size_t data_bytes = 0;                                        // of the items' data read so far

    explicit item_index(const heif_structure& structure) : file(structure)
    {
        for (const heif_item& item : file.items) types[item.id].push_back(item.type);
        for (const auto& [item, property] : file.associations) properties[item].push_back(property);
        for (const heif_location& location : file.locations) locations[location.item].push_back(&location);
        for (const heif_reference& reference : file.references) {
            if (reference.type == four_cc("dimg")) {
                std::vector<std::uint32_t>& to = derived_from[reference.from];
                to.insert(to.end(), reference.to.begin(), reference.to.end());
            }
            if (reference.type == four_cc("auxl"))
                for (const std::uint32_t to : reference.to) auxiliaries[to].push_back(reference.from);
        }
    }

    // The item's properties of `type`, in the order ipma lists them.
    std::vector<const heif_box*> properties_of(std::uint32_t item, std::uint32_t type) const
    {
        std::vector<const heif_box*> found;
        const auto listed = properties.find(item);
        if (listed == properties.end()) return found;
        for (const std::uint32_t number : listed->second)
            if (number >= 1 && number <= file.properties.size() && file.properties[number - 1].type == type)
                found.push_back(&file.properties[number - 1]);
        return found;
    }

    // The auxC type of an auxiliary item, up to its terminating zero; empty without one.
    std::string auxiliary_type(std::uint32_t item) const
    {
        const std::vector<const heif_box*> kind = properties_of(item, four_cc("auxC"));
        if (kind.empty() || kind[0]->end - kind[0]->begin < 4) return {};
        const std::uint8_t* begin = file.data + kind[0]->begin + 4;
        const std::uint8_t* end = std::find(begin, file.data + kind[0]->end, std::uint8_t{0});
        return std::string(begin, end);
    }

    // The size the item's ispe boxes declare, the smallest of each side where there are several.
    std::optional<picture_size> declared_size(std::uint32_t item) const
    {
        std::optional<picture_size> smallest;
        for (const heif_box* ispe : properties_of(item, four_cc("ispe"))) {
            field_reader fields{file, ispe->begin, ispe->end};
            fields.next(4);
            const picture_size size{fields.next(4), fields.next(4)};
            if (fields.failed) continue;
            smallest = smallest ? picture_size{std::min(smallest->width, size.width), std::min(smallest->height, size.height)}
                                : size;
        }
        return smallest;
    }

    // The item's data, its extents one after another (none without a location). Refused for an
    // item located twice, and when the data of the items checked add up to more than the file,
    // which only data given again can: what libheif would then read takes no limit.
    std::vector<std::uint8_t> data_of(std::uint32_t item)
    {
        std::vector<std::uint8_t> data;
        const auto found = locations.find(item);
        if (found == locations.end()) return data;
        if (found->second.size() > 1) refuse("an item is located more than once");
        const heif_location& location = *found->second[0];
        const std::uint8_t* source = file.data;
        std::size_t source_size = file.size;
        if (location.in_idat) {
            if (!file.idat) return data;
            // libheif 1.15 lets an extent run as far past the idat box's contents as its header
            // is long, into what follows it.
            source += file.idat->begin;
            source_size = std::min(file.idat->end - file.idat->begin + 16, file.size - file.idat->begin);
        }
        for (const auto& [offset, length] : location.extents) {
            if (offset > source_size) continue;
            const std::uint64_t available = source_size - offset;
            const std::uint64_t taken = length == 0 ? available : std::min(length, available);
            if (taken > file.size - data_bytes) refuse("the images' data add up to more than the file");
            data_bytes += static_cast<std::size_t>(taken);
            data.insert(data.end(), source + offset, source + offset + taken);
        }
        return data;
    }

    // The largest picture the item's bitstream codes, as its decoder configuration and its data
    // give it; none for an item of no coded picture or no size.
    std::optional<coded_picture> coded_size(std::uint32_t item, std::uint32_t type)
    {
        coded_picture largest;
        if (type == four_cc("hvc1")) {
            for (const heif_box* hvcc : properties_of(item, four_cc("hvcC"))) {
                field_reader fields{file, hvcc->begin + 22, hvcc->end};
                const std::uint64_t arrays = fields.next(1);
                for (std::uint64_t a = 0; a < arrays && !fields.failed; ++a) {
                    fields.next(1);
                    const std::uint64_t units = fields.next(2);
                    for (std::uint64_t u = 0; u < units && !fields.failed; ++u) {
                        const std::uint64_t length = fields.next(2);
                        if (fields.failed || length > fields.end - fields.at) break;
                        largest = larger(largest, hevc_coded_size(file.data + fields.at, static_cast<std::size_t>(length)));
                        fields.at += static_cast<std::size_t>(length);
                    }
                }
            }
            largest = larger(largest, hevc_stream_size(data_of(item)));
        } else if (type == four_cc("av01")) {
            std::vector<std::uint8_t> headers;
            for (const heif_box* av1c : properties_of(item, four_cc("av1C")))
                if (av1c->end - av1c->begin > 4) headers.insert(headers.end(), file.data + av1c->begin + 4, file.data + av1c->end);
            // The decoder is given the headers and the data as one stream.
            const std::vector<std::uint8_t> data = data_of(item);
            headers.insert(headers.end(), data.begin(), data.end());
            largest = av1_stream_size(headers);
        } else {
            return std::nullopt;
        }
        if (largest.size.width == 0 || largest.size.height == 0) return std::nullopt;
        return largest;
    }
};

std::string size_text(const picture_size& size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

void check_budget(const picture_size& size, std::uint64_t bytes_per_pixel, std::uint64_t max_bytes)
{
    if (size.width >= std::uint64_t{1} << 32 || size.height >= std::uint64_t{1} << 32 ||
        !picture_size_allowed(size.width, size.height, bytes_per_pixel, max_bytes))
        throw picture_format_error(picture_too_large_message(size.width, size.height, bytes_per_pixel, max_bytes));
}

// Refuses `size` beyond `declared` by more than the coding's padding, and beyond the budget.
void check_against(const picture_size& size, const std::optional<picture_size>& declared, const char* what,
                   std::uint64_t bytes_per_pixel, std::uint64_t max_bytes)
{
    if (declared && (size.width > declared->width + CODING_PADDING || size.height > declared->height + CODING_PADDING))
        refuse(std::string(what) + " is " + size_text(size) + " pixels, larger than the " + size_text(*declared) +
               " its image declares");
    check_budget(size, bytes_per_pixel, max_bytes);
}

// A grid's or an overlay's canvas, from the item's data: a version (which libheif 1.15 does not
// look at), flags (bit 0: 32-bit sizes), then `skipped` bytes, then width and height.
std::optional<picture_size> canvas_size(const std::vector<std::uint8_t>& data, std::size_t skipped)
{
    std::uint64_t flags = 0, width = 0, height = 0;
    if (!number_at(data.data(), data.size(), 1, 1, &flags)) return std::nullopt;
    const std::size_t length = flags & 1 ? 4 : 2;
    if (!number_at(data.data(), data.size(), 2 + skipped, length, &width) ||
        !number_at(data.data(), data.size(), 2 + skipped + length, length, &height))
        return std::nullopt;
    return picture_size{width, height};
}

// The pixels libheif decodes for `item` with everything it takes (derived pictures, alpha), each
// checked; each distinct item is checked once.
std::uint64_t decoded_pixels(item_index& index, std::uint32_t item, std::uint64_t bytes_per_pixel, std::uint64_t max_bytes)
{
    if (std::find(index.open.begin(), index.open.end(), item) != index.open.end())
        refuse("an image is derived from itself");
    if (index.open.size() >= MAX_DERIVATION) refuse("its images are derived from one another too deeply");
    if (++index.parts > MAX_PARTS) refuse("the picture is made of more than " + std::to_string(MAX_PARTS) + " images");
    if (const auto done = index.pixels_of.find(item); done != index.pixels_of.end()) return done->second;
    const auto typed = index.types.find(item);
    if (typed == index.types.end()) return 0;
    index.open.push_back(item);

    const std::uint64_t most_pixels = 2 * (max_bytes / bytes_per_pixel);
    std::uint64_t pixels = 0;
    const auto add = [&](std::uint64_t more) {
        pixels = std::min(pixels + std::min(more, most_pixels + 1), most_pixels + 1);
        if (pixels > most_pixels)
            refuse("the images a picture is made of would take more than " + std::to_string(2 * max_bytes) + " bytes");
    };
    const std::optional<picture_size> declared = index.declared_size(item);
    const auto parts = index.derived_from.find(item);
    const std::vector<std::uint32_t> derived = parts == index.derived_from.end() ? std::vector<std::uint32_t>() : parts->second;
    bool derives = false;
    for (const std::uint32_t type : typed->second) {
        if (const std::optional<coded_picture> coded = index.coded_size(item, type)) {
            check_against(coded->size, declared, "the coded picture", bytes_per_pixel, max_bytes);
            check_budget(coded->declarable, bytes_per_pixel, max_bytes);
            add(coded->size.width * coded->size.height);
        }
        const bool grid = type == four_cc("grid");
        const std::vector<std::uint8_t> data = grid || type == four_cc("iovl") ? index.data_of(item) : std::vector<std::uint8_t>();
        // A grid's rows and columns, an overlay's background colour, come before the canvas.
        if (const std::optional<picture_size> canvas = canvas_size(data, grid ? 2 : 8)) {
            check_against(*canvas, declared, grid ? "the grid" : "the overlay", bytes_per_pixel, max_bytes);
            add(canvas->width * canvas->height);
            const std::optional<picture_size> tile = derived.empty() ? std::nullopt : index.declared_size(derived[0]);
            if (grid && tile && (std::uint64_t{data[3]} * tile->width >= canvas->width ||
                                 std::uint64_t{data[2]} * tile->height >= canvas->height))
                refuse("the grid's tiles of " + size_text(*tile) + " pixels reach a tile or more beyond its " +
                       size_text(*canvas) + " pixels");
        }
        derives = derives || grid || type == four_cc("iovl") || type == four_cc("iden");
    }
    if (derives)
        for (const std::uint32_t part : derived) add(decoded_pixels(index, part, bytes_per_pixel, max_bytes));
    // libheif decodes an alpha image with its picture; a depth image only when asked.
    if (const auto auxiliaries = index.auxiliaries.find(item); auxiliaries != index.auxiliaries.end())
        for (const std::uint32_t auxiliary : auxiliaries->second) {
            const std::string urn = index.auxiliary_type(auxiliary);
            if (urn != "urn:mpeg:hevc:2015:auxid:2" && urn != "urn:mpeg:mpegB:cicp:systems:auxiliary:depth")
                add(decoded_pixels(index, auxiliary, bytes_per_pixel, max_bytes));
        }
    index.open.pop_back();
    index.pixels_of.emplace(item, pixels);
    return pixels;
}

} // namespace

heif_structure read_heif_structure(const std::uint8_t* data, std::size_t size)
{
    heif_structure file;
    file.data = data;
    file.size = size;
    const std::vector<heif_box> top = boxes_in(file, 0, size);
    const heif_box* meta = find_box(top, four_cc("meta"));
    // meta is a full box: version and flags come first.
    if (!meta || meta->end - meta->begin < 4) return file;
    for (const heif_box& part : boxes_in(file, meta->begin + 4, meta->end)) {
        if (part.type == four_cc("iinf")) read_items(&file, part);
        if (part.type == four_cc("iref")) read_references(&file, part);
        if (part.type == four_cc("iprp")) read_properties(&file, part);
        if (part.type == four_cc("iloc")) read_locations(&file, part);
        if (part.type == four_cc("idat") && !file.idat) file.idat = part;
    }
    return file;
}

int item_orientation(const heif_structure& file, std::uint32_t item)
{
    // libheif's imir axis 1 mirrors left-right, axis 0 top-bottom.
    dihedral turn;
    for (const auto& [id, number] : file.associations) {
        if (id != item || number == 0 || number > file.properties.size()) continue;
        const heif_box& property = file.properties[number - 1];
        std::uint64_t value = 0;
        if (property.end == property.begin || !number_at(file.data, file.size, property.begin, 1, &value)) continue;
        if (property.type == four_cc("irot")) turn.turn_anticlockwise(static_cast<unsigned>(value & 3));
        if (property.type == four_cc("imir")) {
            turn.mirror_left_right();
            if ((value & 1) == 0) turn.turn_anticlockwise(2);
        }
    }
    return turn.exif_orientation();
}

void check_decoded_sizes(const heif_structure& file, std::uint32_t item, std::uint64_t bytes_per_pixel,
                         std::uint64_t max_bytes)
{
    item_index index(file);
    decoded_pixels(index, item, bytes_per_pixel, max_bytes);
}

#include "metadata.h"

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

// Exiv2 reports trouble two ways: it throws when it cannot go on, and it logs a message when it
// leaves something out and goes on. Both end in this file. The log goes to a collector of the
// calling thread instead of the standard error; each kind of metadata that drew a complaint gets
// one warning, and a throw drops what the call was doing, with a warning.

namespace {

enum class kind { exif, xmp, iptc };

std::string damaged(kind k)
{
    static constexpr const char* names[] = {"EXIF", "XMP", "IPTC"};
    return std::string("The ") + names[static_cast<int>(k)] + " metadata is damaged; what could not be read was left out.";
}

constexpr const char* unreadable = "The metadata is damaged and was left out.";
constexpr const char* xmp_as_it_stands = "The XMP metadata cannot be read; it is kept as it stands.";
constexpr const char* xmp_left_out_of_tiff = "The XMP metadata cannot be read, and was left out of the TIFF file.";
constexpr const char* not_written = "The metadata could not be written into the saved file and was left out.";
constexpr const char* partly_written = "Part of the metadata could not be written into the saved file and was left out.";

thread_local std::vector<std::string>* exiv2_messages = nullptr;

void collect_message(int, const char* text)
{
    if (exiv2_messages) exiv2_messages->emplace_back(text);
}

// The XMP toolkit inside Exiv2 is not safe from two threads at once; recursive because the
// toolkit may ask for the lock while it holds it.
std::recursive_mutex xmp_toolkit;

void lock_xmp_toolkit(void*, bool lock)
{
    if (lock)
        xmp_toolkit.lock();
    else
        xmp_toolkit.unlock();
}

// Exiv2's set-up is not safe from two threads at once either, so it happens once, before any use.
void start_exiv2()
{
    static std::once_flag started;
    std::call_once(started, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(collect_message);
        Exiv2::XmpParser::initialize(lock_xmp_toolkit);
        Exiv2::enableBMFF(true);
    });
}

// Collects what Exiv2 logs on this thread while it lives.
class exiv2_log {
public:
    exiv2_log() : outer_(std::exchange(exiv2_messages, &messages_)) {}
    ~exiv2_log() { exiv2_messages = outer_; }
    exiv2_log(const exiv2_log&) = delete;
    exiv2_log& operator=(const exiv2_log&) = delete;

    // The messages logged since the last call.
    std::vector<std::string> take() { return std::exchange(messages_, {}); }

private:
    std::vector<std::string> messages_;
    std::vector<std::string>* outer_;
};

// Exiv2 names the kind in its messages about XMP and IPTC (IPTC travels in Photoshop's blocks);
// the rest concern the EXIF, or in a TIFF the tags around it.
kind kind_of(std::string_view message)
{
    if (message.find("XMP") != std::string_view::npos) return kind::xmp;
    if (message.find("IPTC") != std::string_view::npos || message.find("Photoshop") != std::string_view::npos)
        return kind::iptc;
    return kind::exif;
}

void warn_damaged(const std::vector<std::string>& messages, std::vector<std::string>& warnings)
{
    for (const kind k : {kind::exif, kind::xmp, kind::iptc})
        if (std::any_of(messages.begin(), messages.end(), [k](const std::string& m) { return kind_of(m) == k; }))
            warnings.push_back(damaged(k));
}

// A packet that reaches the end of its RDF: the bytes are whole, so the toolkit refused what they
// say (a property given twice, say), which other programs read nonetheless. A cut or garbled
// packet is no such thing.
bool whole_packet(const std::string& packet) { return packet.find("</rdf:RDF>") != std::string::npos; }

using image_ptr = std::unique_ptr<Exiv2::Image>;

long exiv2_size(std::size_t size)
{
    if (size > static_cast<std::size_t>(LONG_MAX)) throw std::length_error("too large for Exiv2");
    return static_cast<long>(size);
}

std::uint32_t block_size(std::size_t size)
{
    if (size > UINT32_MAX) throw std::length_error("too large for Exiv2");
    return static_cast<std::uint32_t>(size);
}

int image_type(const std::uint8_t* data, std::size_t size)
{
    return Exiv2::ImageFactory::getType(data, exiv2_size(size));
}

// Bytes too short for Exiv2 to tell their format are no format it knows.
bool known_format(const std::uint8_t* data, std::size_t size)
{
    try {
        return image_type(data, size) != Exiv2::ImageType::none;
    } catch (const std::exception&) {
        return false;
    }
}

// Exiv2 reads the bytes where they are, so they must outlive the image, and copies them when it writes.
image_ptr open_image(const std::uint8_t* data, std::size_t size)
{
    return image_ptr(Exiv2::ImageFactory::open(data, exiv2_size(size)).release());
}

std::vector<std::uint8_t> contents(Exiv2::BasicIo& io)
{
    io.open();
    const Exiv2::DataBuf bytes = io.read(exiv2_size(io.size()));
    io.close();
    return std::vector<std::uint8_t>(bytes.pData_, bytes.pData_ + bytes.size_);
}

// IFD0 tags that say how a file lays out its pixels, and the tags in which a TIFF keeps its XMP,
// IPTC, Photoshop blocks and ICC profile.
constexpr std::uint16_t layout_tags[] = {
    0x00fe, // NewSubfileType
    0x00ff, // SubfileType
    0x0102, // BitsPerSample
    0x0103, // Compression
    0x0106, // PhotometricInterpretation
    0x010a, // FillOrder
    0x0111, // StripOffsets
    0x0115, // SamplesPerPixel
    0x0116, // RowsPerStrip
    0x0117, // StripByteCounts
    0x011c, // PlanarConfiguration
    0x013d, // Predictor
    0x0140, // ColorMap
    0x0142, // TileWidth
    0x0143, // TileLength
    0x0144, // TileOffsets
    0x0145, // TileByteCounts
    0x014a, // SubIFDs
    0x0152, // ExtraSamples
    0x0153, // SampleFormat
    0x015b, // JPEGTables
    0x0201, // JPEGInterchangeFormat
    0x0202, // JPEGInterchangeFormatLength
    0x0212, // YCbCrSubSampling
    0x02bc, // XMLPacket
    0x83bb, // IPTCNAA
    0x8649, // ImageResources
    0x8773, // InterColorProfile
};

// Groups that hold the other pictures of a file (thumbnail, previews, raw data) and point into it.
bool other_picture(const std::string& group)
{
    return group == "Thumbnail" || group == "Image2" || group == "Image3" || group.starts_with("SubImage") ||
           group.starts_with("SubThumb");
}

bool photo_tag(const Exiv2::Exifdatum& tag)
{
    const std::string group = tag.groupName();
    if (other_picture(group)) return false;
    return group != "Image" || std::find(std::begin(layout_tags), std::end(layout_tags), tag.tag()) == std::end(layout_tags);
}

void keep_photo_tags(Exiv2::ExifData& exif)
{
    exif.erase(std::remove_if(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& tag) { return !photo_tag(tag); }),
               exif.end());
}

// Encoded as a TIFF structure of its own: unlike the encoder for JPEG's APP1 block, this one
// keeps an EXIF block larger than 64 KiB whole, for the formats that can hold it.
std::vector<std::uint8_t> exif_block(Exiv2::ExifData exif, Exiv2::ByteOrder order)
{
    keep_photo_tags(exif);
    if (exif.empty()) return {};
    Exiv2::MemIo block;
    Exiv2::TiffParser::encode(block, nullptr, 0, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif,
                              Exiv2::IptcData(), Exiv2::XmpData());
    return contents(block);
}

// Runs `decode`, which reads one kind of metadata into `data` and returns false when it fails.
// A failure, a complaint in Exiv2's log or a member that holds nothing gives the kind's warning;
// `data` stays empty unless it was read.
template <class Data, class Decode>
void decode_kind(kind k, Data& data, Decode&& decode, exiv2_log& log, std::vector<std::string>& warnings)
{
    bool read = false;
    try {
        read = std::forward<Decode>(decode)() && !data.empty();
    } catch (const std::exception&) {
    }
    const bool complained = !log.take().empty();
    if (!read || complained) warnings.push_back(damaged(k));
    if (!read) data.clear();
}

// A photo_metadata as Exiv2 holds it; a kind the record lacks or that cannot be read is empty.
struct exiv2_record {
    Exiv2::ExifData exif;
    Exiv2::ByteOrder exif_order = Exiv2::invalidByteOrder;
    Exiv2::XmpData xmp;
    std::string verbatim_xmp;  // a packet written as it stands, when Exiv2 cannot read it
    Exiv2::IptcData iptc;
};

exiv2_record decode_record(const photo_metadata& metadata, exiv2_log& log, std::vector<std::string>& warnings)
{
    exiv2_record record;
    // A whole packet the toolkit cannot read goes into the file as it stands.
    if (whole_packet(metadata.xmp)) {
        Exiv2::XmpData probe;
        bool readable = false;
        try {
            readable = Exiv2::XmpParser::decode(probe, metadata.xmp) == 0 && !probe.empty();
        } catch (const std::exception&) {
        }
        log.take();
        if (!readable) record.verbatim_xmp = metadata.xmp;
    }
    if (!metadata.exif.empty())
        decode_kind(kind::exif, record.exif, [&] {
            record.exif_order = Exiv2::ExifParser::decode(record.exif, metadata.exif.data(), block_size(metadata.exif.size()));
            return record.exif_order != Exiv2::invalidByteOrder;
        }, log, warnings);
    if (!metadata.xmp.empty() && record.verbatim_xmp.empty())
        decode_kind(kind::xmp, record.xmp, [&] { return Exiv2::XmpParser::decode(record.xmp, metadata.xmp) == 0; }, log,
                    warnings);
    if (!metadata.iptc.empty())
        decode_kind(kind::iptc, record.iptc, [&] {
            return Exiv2::IptcParser::decode(record.iptc, metadata.iptc.data(), block_size(metadata.iptc.size())) == 0;
        }, log, warnings);
    return record;
}

void set_if_present(Exiv2::ExifData& exif, const char* key, std::uint32_t value)
{
    const auto tag = exif.findKey(Exiv2::ExifKey(key));
    if (tag != exif.end()) *tag = value;
}

void set_if_present(Exiv2::XmpData& xmp, const char* key, int value)
{
    const auto property = xmp.findKey(Exiv2::XmpKey(key));
    if (property != xmp.end()) *property = std::to_string(value);
}

// What the tags say of a picture saved upright at `width` x `height`; the EXIF thumbnail goes
// with the other pictures of the source file.
void describe_saved_picture(Exiv2::ExifData& exif, int width, int height)
{
    keep_photo_tags(exif);
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    exif["Exif.Image.Orientation"] = std::uint16_t{1};
    exif["Exif.Photo.PixelXDimension"] = w;
    exif["Exif.Photo.PixelYDimension"] = h;
    set_if_present(exif, "Exif.Image.ImageWidth", w);
    set_if_present(exif, "Exif.Image.ImageLength", h);
}

// The resolution the EXIF gives, the unit inches unless it says otherwise.
std::optional<print_resolution> exif_resolution(const Exiv2::ExifData& exif)
{
    const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
    if (x == exif.end() || y == exif.end() || x->count() == 0 || y->count() == 0) return std::nullopt;
    const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    const long unit_value = unit == exif.end() || unit->count() == 0 ? 2 : unit->toLong();
    const double across = x->toFloat(), down = y->toFloat();
    if (!(across > 0 && down > 0) || unit_value < 1 || unit_value > 3) return std::nullopt;
    return print_resolution{across, down, static_cast<int>(unit_value)};
}

// A rational close to `value`, as the resolution tags hold it.
Exiv2::URational rational_of(double value)
{
    if (value == std::floor(value) && value < 4294967295.0) return {static_cast<std::uint32_t>(value), 1};
    return {static_cast<std::uint32_t>(std::lround(std::min(value, 400000.0) * 10000)), 10000};
}

void set_resolution(Exiv2::ExifData& exif, const print_resolution& resolution)
{
    exif["Exif.Image.XResolution"] = rational_of(resolution.x);
    exif["Exif.Image.YResolution"] = rational_of(resolution.y);
    exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(resolution.unit);
}

// The local time of `when` in EXIF's form, "YYYY:MM:DD HH:MM:SS", and in XMP's, ISO 8601 with
// the offset from UTC.
std::string exif_time(const std::tm& when)
{
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &when);
    return text;
}

std::string xmp_time(const std::tm& when)
{
    char text[96];
    const long offset_minutes = when.tm_gmtoff / 60;
    const long away = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, offset_minutes < 0 ? '-' : '+', away / 60, away % 60);
    return text;
}

// The software that wrote the file and when, as darktable and other editors say it.
void say_processed(Exiv2::ExifData& exif, const std::tm& when)
{
    exif["Exif.Image.Software"] = std::string("Marvane ") + MARVANE_VERSION;
    exif["Exif.Image.DateTime"] = exif_time(when);
}

void say_processed(Exiv2::XmpData& xmp, const std::tm& when)
{
    xmp["Xmp.xmp.ModifyDate"] = xmp_time(when);
    xmp["Xmp.xmp.MetadataDate"] = xmp_time(when);
}

void describe_saved_picture(Exiv2::XmpData& xmp, int width, int height)
{
    set_if_present(xmp, "Xmp.tiff.Orientation", 1);
    set_if_present(xmp, "Xmp.exif.PixelXDimension", width);
    set_if_present(xmp, "Xmp.exif.PixelYDimension", height);
    set_if_present(xmp, "Xmp.tiff.ImageWidth", width);
    set_if_present(xmp, "Xmp.tiff.ImageLength", height);
}

// The record as a saved picture of `width` x `height` carries it, said to be processed now. The
// byte order its EXIF is to be written in.
Exiv2::ByteOrder prepare_for_saving(exiv2_record& record, const photo_metadata& metadata, int width, int height)
{
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    // Every file saved says who wrote it and when, with the photo's own tags or alone.
    const bool new_exif = record.exif.empty();
    if (!new_exif) describe_saved_picture(record.exif, width, height);
    say_processed(record.exif, when);
    if (metadata.resolution) set_resolution(record.exif, *metadata.resolution);
    if (metadata.srgb_output) record.exif["Exif.Photo.ColorSpace"] = std::uint16_t{1};
    if (!record.xmp.empty()) {
        describe_saved_picture(record.xmp, width, height);
        say_processed(record.xmp, when);
        if (metadata.srgb_output) set_if_present(record.xmp, "Xmp.exif.ColorSpace", 1);
    }
    return new_exif ? Exiv2::littleEndian : record.exif_order;
}

// `png` with an eXIf chunk holding `exif` before its first IDAT, where readers look for it.
std::vector<std::uint8_t> with_exif_chunk(std::vector<std::uint8_t> png, const std::vector<std::uint8_t>& exif)
{
    if (exif.empty()) return png;
    std::size_t at = 8;
    while (at + 8 <= png.size() && std::memcmp(png.data() + at + 4, "IDAT", 4) != 0) {
        const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                     std::uint32_t{png[at + 2]} << 8 | png[at + 3];
        at += 12 + std::size_t{length};
    }
    if (at + 8 > png.size()) throw std::length_error("no IDAT");
    const std::uint32_t length = block_size(exif.size());
    std::vector<std::uint8_t> chunk{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                    std::uint8_t(length), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
    for (const int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return png;
}

} // namespace

photo_metadata read_metadata(const std::uint8_t* data, std::size_t size, std::vector<std::string>& warnings)
{
    start_exiv2();
    exiv2_log log;
    photo_metadata metadata;
    bool verbatim_xmp = false;
    try {
        if (!known_format(data, size)) return {};
        const image_ptr image = open_image(data, size);
        image->readMetadata();
        metadata.exif = exif_block(image->exifData(), image->byteOrder());
        metadata.resolution = exif_resolution(image->exifData());
        // Without the packet wrapper and its padding, which a file writer adds where it wants them.
        if (!image->xmpData().empty() &&
            Exiv2::XmpParser::encode(metadata.xmp, image->xmpData(),
                                     Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper) != 0)
            metadata.xmp.clear();
        // A packet the toolkit refuses (a property given twice, say) is kept whole, as other
        // programs keep it, rather than lost with its keywords and ratings.
        verbatim_xmp = image->xmpData().empty() && whole_packet(image->xmpPacket());
        if (verbatim_xmp) metadata.xmp = image->xmpPacket();
        if (image->mimeType() == "image/jpeg") metadata.comment = image->comment();
        if (!image->iptcData().empty()) {
            const Exiv2::DataBuf block = Exiv2::IptcParser::encode(image->iptcData());
            metadata.iptc.assign(block.pData_, block.pData_ + block.size_);
        }
    } catch (const std::exception&) {
        warnings.emplace_back(unreadable);
        return {};
    }
    std::vector<std::string> messages = log.take();
    if (verbatim_xmp) {
        std::erase_if(messages, [](const std::string& m) { return kind_of(m) == kind::xmp; });
        warnings.emplace_back(xmp_as_it_stands);
    }
    warn_damaged(messages, warnings);
    return metadata;
}

std::vector<std::uint8_t> with_metadata(std::vector<std::uint8_t> file, const photo_metadata& metadata, int width,
                                        int height, std::vector<std::string>& warnings)
{
    start_exiv2();
    exiv2_log log;
    exiv2_record record = decode_record(metadata, log, warnings);
    const Exiv2::ByteOrder order = prepare_for_saving(record, metadata, width, height);

    try {
        const int type = image_type(file.data(), file.size());
        if (type != Exiv2::ImageType::jpeg && type != Exiv2::ImageType::png && type != Exiv2::ImageType::tiff) {
            warnings.emplace_back(not_written);
            return file;
        }
        const image_ptr image = open_image(file.data(), file.size());
        // The file's own metadata is read first so that what the record does not replace, such as
        // the ICC profile or a TIFF's own tags, is written back.
        image->readMetadata();
        log.take();
        if (image->byteOrder() == Exiv2::invalidByteOrder) image->setByteOrder(order);
        // Exiv2 puts a PNG's EXIF in a text chunk that browsers and libvips do not read; it goes
        // into an eXIf chunk instead.
        const bool png = type == Exiv2::ImageType::png;
        if (!png) image->setExifData(record.exif);
        if (!record.xmp.empty()) {
            image->setXmpData(record.xmp);
        } else if (!record.verbatim_xmp.empty()) {
            // setXmpPacket would parse the packet and refuse it again. JPEG and PNG write the
            // image's packet; Exiv2 writes a TIFF's only from what it has read.
            image->xmpPacket() = record.verbatim_xmp;
            image->writeXmpFromPacket(true);
            if (type == Exiv2::ImageType::tiff) warnings.emplace_back(xmp_left_out_of_tiff);
        }
        // Only JPEG has a comment of its own; Exiv2 would refuse one for the others.
        if (!metadata.comment.empty() && type == Exiv2::ImageType::jpeg) image->setComment(metadata.comment);
        if (!record.iptc.empty()) image->setIptcData(record.iptc);
        image->writeMetadata();
        std::vector<std::uint8_t> written = contents(image->io());
        if (png) written = with_exif_chunk(std::move(written), exif_block(record.exif, order));
        if (!log.take().empty()) warnings.emplace_back(partly_written);
        return written;
    } catch (const std::exception&) {
        warnings.emplace_back(not_written);
        return file;
    }
}

std::optional<std::map<std::string, std::string>> xmp_properties(const std::string& packet, const std::string& uri)
{
    start_exiv2();
    exiv2_log log;
    try {
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, packet) != 0) return std::nullopt;
        std::map<std::string, std::string> properties;
        for (const Exiv2::Xmpdatum& property : xmp)
            if (property.typeId() == Exiv2::xmpText && Exiv2::XmpProperties::ns(property.groupName()) == uri)
                properties.emplace(property.tagName(), property.toString());
        return properties;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

saved_metadata metadata_to_save(const photo_metadata& metadata, int width, int height, std::vector<std::string>& warnings)
{
    start_exiv2();
    exiv2_log log;
    exiv2_record record = decode_record(metadata, log, warnings);
    saved_metadata blocks;
    try {
        const Exiv2::ByteOrder order = prepare_for_saving(record, metadata, width, height);
        blocks.exif = exif_block(record.exif, order);
        blocks.xmp = record.verbatim_xmp;
        if (!record.xmp.empty() && Exiv2::XmpParser::encode(blocks.xmp, record.xmp, Exiv2::XmpParser::useCompactFormat) != 0)
            blocks.xmp.clear();
    } catch (const std::exception&) {
        warnings.emplace_back(not_written);
        return {};
    }
    if (!log.take().empty()) warnings.emplace_back(partly_written);
    return blocks;
}

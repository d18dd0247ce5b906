/*
 * Writes a test photo's metadata with Exiv2, reads the metadata of saved files back with it, and
 * checks that a saved copy kept what it should. The photo starts as a plain libjpeg encoding, to
 * which Exiv2 adds EXIF, XMP and IPTC in memory. The check repeats the photo's literal values, so
 * a value changed in one place must be changed in the other. Size, orientation and thumbnail are
 * the exceptions, since a saved copy is expected to differ there.
 */
#include "metadata_fixtures.h"

#include "jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Serves all three kinds of metadata, which share findKey and differ in their key class. A missing
// tag gives a text instead of dereferencing end(), so a failed comparison shows that the tag was
// absent.
template <class Data, class Key> std::string value_of(const Data& data, const char* key)
{
    const auto found = data.findKey(Key(key));
    return found == data.end() ? "<none>" : found->toString();
}

} // namespace

std::unique_ptr<Exiv2::Image> exiv2_image(const std::vector<std::uint8_t>& bytes)
{
    // release() moves ownership from Exiv2's own smart pointer to the unique_ptr.
    return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(bytes.data(), long(bytes.size())).release());
}

std::vector<std::uint8_t> exiv2_bytes_of(Exiv2::BasicIo& io)
{
    // Opening puts the position back at the start, so the read below covers the whole file.
    io.open();
    const Exiv2::DataBuf bytes = io.read(long(io.size()));
    io.close();
    // Copied because the DataBuf frees its memory on return.
    return std::vector<std::uint8_t>(bytes.pData_, bytes.pData_ + bytes.size_);
}

exiv2_view exiv2_read(const std::vector<std::uint8_t>& bytes)
{
    const auto image = exiv2_image(bytes);
    image->readMetadata();
    // The view holds copies, so it stays valid after the image and `bytes` are gone.
    exiv2_view view{image->exifData(), image->xmpData(), image->iptcData(), {}};
    // Without a profile the vector stays empty, which is how callers can tell.
    if (image->iccProfileDefined())
        view.icc_profile.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return view;
}


std::string exif_value(const exiv2_view& view, const char* key)
{
    return value_of<Exiv2::ExifData, Exiv2::ExifKey>(view.exif, key);
}
std::string xmp_value(const exiv2_view& view, const char* key)
{
    return value_of<Exiv2::XmpData, Exiv2::XmpKey>(view.xmp, key);
}
std::string iptc_value(const exiv2_view& view, const char* key)
{
    return value_of<Exiv2::IptcData, Exiv2::IptcKey>(view.iptc, key);
}

bool has_thumbnail(const exiv2_view& view)
{
    // Exiv2 gives IFD1's tags the group name "Thumbnail". One such tag is enough, even without
    // image data.
    return std::any_of(view.exif.begin(), view.exif.end(),
                       [](const Exiv2::Exifdatum& tag) { return tag.groupName() == "Thumbnail"; });
}

std::vector<std::uint8_t> camera_jpeg(Exiv2::ByteOrder order, const std::vector<std::uint8_t>& icc_profile)
{
    const rgb8_image stored = gradient_picture(64, 48);
    encoding how;
    how.icc_profile = icc_profile;
    // The profile goes in through libjpeg, the rest through Exiv2. `plain` must live until the
    // end, as the image reads from it in place.
    const std::vector<std::uint8_t> plain = libjpeg_file(stored.pixels, 64, 48, how);
    const auto image = exiv2_image(plain);
    // Read first: Exiv2 writes back only the colour profile it has read.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Marvane Optical";
    exif["Exif.Image.Model"] = "Test Camera 7";
    // The C++ type chooses the EXIF type: uint16_t is stored as SHORT, uint32_t as LONG.
    exif["Exif.Image.Orientation"] = std::uint16_t{6};
    exif["Exif.Image.ImageWidth"] = std::uint32_t{64};
    exif["Exif.Image.ImageLength"] = std::uint32_t{48};
    exif["Exif.Photo.DateTimeOriginal"] = "2023:06:14 18:42:07";
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t{64};
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t{48};
    exif["Exif.Photo.LensModel"] = "50mm F1.4";
    // Kept as 14/10 and not reduced to 7/5; the check compares the text "14/10".
    exif["Exif.Photo.FNumber"] = Exiv2::URational(14, 10);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2412/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 312/100";
    const rgb8_image small = gradient_picture(16, 12);
    const std::vector<std::uint8_t> thumbnail = libjpeg_file(small.pixels, 16, 12);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.dc.title"] = "lang=\"x-default\" Harbour at dusk";
    xmp["Xmp.xmp.Rating"] = "4";
    // The XMP repeats the EXIF's orientation and size, so a program that updates only one of them
    // leaves the file contradicting itself.
    xmp["Xmp.tiff.Orientation"] = "6";
    xmp["Xmp.exif.PixelXDimension"] = "64";
    xmp["Xmp.exif.PixelYDimension"] = "48";
    xmp["Xmp.tiff.ImageWidth"] = "64";
    xmp["Xmp.tiff.ImageLength"] = "48";
    Exiv2::IptcData& iptc = image->iptcData();
    iptc["Iptc.Application2.Caption"] = "Harbour at dusk";
    iptc["Iptc.Application2.Keywords"] = "harbour";
    // Must come before writeMetadata, which encodes the EXIF in this order.
    image->setByteOrder(order);
    image->writeMetadata();
    // The finished file is in the image's io; `plain` still holds the one without metadata.
    return exiv2_bytes_of(image->io());
}

// Uses EXPECT throughout, so one run reports every mismatch, each labelled with `what` through
// SCOPED_TRACE.
void expect_photo_metadata_kept(const exiv2_view& saved, const std::string& what, int width, int height)
{
    const std::string w = std::to_string(width), h = std::to_string(height);
    SCOPED_TRACE(what);
    EXPECT_EQ(exif_value(saved, "Exif.Image.Make"), "Marvane Optical");
    EXPECT_EQ(exif_value(saved, "Exif.Image.Model"), "Test Camera 7");
    EXPECT_EQ(exif_value(saved, "Exif.Photo.DateTimeOriginal"), "2023:06:14 18:42:07");
    EXPECT_EQ(exif_value(saved, "Exif.Photo.LensModel"), "50mm F1.4");
    EXPECT_EQ(exif_value(saved, "Exif.Photo.FNumber"), "14/10");
    EXPECT_EQ(exif_value(saved, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(exif_value(saved, "Exif.GPSInfo.GPSLatitude"), "48/1 51/1 2412/100");
    EXPECT_EQ(exif_value(saved, "Exif.GPSInfo.GPSLongitude"), "2/1 21/1 312/100");
    // The photo was stored with 6. Once its pixels are upright the tag must say 1, or viewers
    // would turn the picture a second time.
    EXPECT_EQ(exif_value(saved, "Exif.Image.Orientation"), "1");
    // For an unscaled copy this is 48, where the original had 64: the quarter turn swaps the
    // sides.
    EXPECT_EQ(exif_value(saved, "Exif.Photo.PixelXDimension"), w);
    EXPECT_EQ(exif_value(saved, "Exif.Photo.PixelYDimension"), h);
    EXPECT_EQ(exif_value(saved, "Exif.Image.ImageWidth"), w);
    EXPECT_EQ(exif_value(saved, "Exif.Image.ImageLength"), h);
    // camera_jpeg puts a thumbnail in; a saved copy must have none.
    EXPECT_FALSE(has_thumbnail(saved));
    EXPECT_EQ(xmp_value(saved, "Xmp.dc.title"), "lang=\"x-default\" Harbour at dusk");
    EXPECT_EQ(xmp_value(saved, "Xmp.xmp.Rating"), "4");
    // The XMP copies of orientation and size must agree with the EXIF values checked above.
    EXPECT_EQ(xmp_value(saved, "Xmp.tiff.Orientation"), "1");
    EXPECT_EQ(xmp_value(saved, "Xmp.exif.PixelXDimension"), w);
    EXPECT_EQ(xmp_value(saved, "Xmp.exif.PixelYDimension"), h);
    EXPECT_EQ(xmp_value(saved, "Xmp.tiff.ImageWidth"), w);
    EXPECT_EQ(xmp_value(saved, "Xmp.tiff.ImageLength"), h);
    EXPECT_EQ(iptc_value(saved, "Iptc.Application2.Caption"), "Harbour at dusk");
    EXPECT_EQ(iptc_value(saved, "Iptc.Application2.Keywords"), "harbour");
}


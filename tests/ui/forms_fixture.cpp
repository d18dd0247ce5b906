#include "forms_fixture.h"

#include "bitmap32.h"
#include "image_control.h"
#include "jpeg.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

message_log::message_log()
    : previous_(set_message_presenter([this](QWidget*, const message_box& box) { boxes.push_back(box); }))
{
}

message_log::~message_log()
{
    set_message_presenter(previous_);
}

app_forms::app_forms()
{
    Marvane.dialogs.open_picture = [this](QWidget*, const QString&) { return open_path; };
    Marvane.dialogs.save_picture = [this](QWidget*, const QString&, const QString& proposed) {
        ++save_dialogs;
        proposed_save_path = proposed;
        return save_path;
    };
    Marvane.show();
}

void app_forms::open(const QString& path)
{
    open_path = path;
    Marvane.OpenFile1->trigger();
}

rgb8_image test_picture(int width, int height)
{
    rgb8_image picture{width, height, {}};
    picture.pixels.reserve(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.pixels.push_back(static_cast<std::uint8_t>(x * 255 / width));
            picture.pixels.push_back(static_cast<std::uint8_t>(y * 255 / height));
            picture.pixels.push_back(static_cast<std::uint8_t>(128 + (x + y) % 64));
        }
    }
    return picture;
}

QString write_jpeg(const QTemporaryDir& folder, const QString& name, const rgb8_image& picture)
{
    const QString path = folder.filePath(name);
    jpeg_write(QFile::encodeName(path).toStdString(), picture);
    return path;
}

rgb8_image shown(const TMarvane& Marvane)
{
    return bitmap_to_rgb8(Marvane.Image1->picture());
}

bool operator==(const rgb8_image& a, const rgb8_image& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

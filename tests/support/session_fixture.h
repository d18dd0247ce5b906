#pragma once

#include "picture_session.h"
#include "rgb_pictures.h"

#include <gtest/gtest.h>

// A session with `picture` opened and prepared at `fft_size`, as after opening a file.
inline picture_session opened(const rgb8_image& picture, const char* fft_size = "256")
{
    picture_session session;
    session.commit(session.take(photo_of(picture), "picture.jpg", fft_size));
    return session;
}

// The settings' defaults with some texts changed.
inline settings_texts with(std::initializer_list<std::pair<setting, const char*>> changes)
{
    settings_texts texts;
    for (const auto& [id, text] : changes) texts[id] = text;
    return texts;
}

// One apply run that reports no progress, and what the window then shows.
inline rgb8_image apply_once(picture_session& session, const settings_texts& texts = {})
{
    session.apply(texts, {});
    return session.display_pixels();
}

#include "default_aperture.h"
#include "float_blur.h"
#include "float_pictures.h"
#include "layered_blur.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LayeredBlur, ConstantRadiusIsPlainBlur)
{
    for (int channels : {3, 4}) {
        const float_picture source = random_float_picture(120, 90, channels, 7);
        bokeh_params_t params = default_aperture();
        params.radius = 9;
        const std::vector<float> coc(120 * 90, 9.0f);
        float_picture want, got;
        float_picture_copy(&want, &source);
        float_picture_copy(&got, &source);
        float_blur(&want, &params, {});
        layered_blur(&got, coc.data(), &params, {});
        EXPECT_TRUE(same_samples(got, want)) << channels;
    }
}

#pragma once

#include "aperture.h"
#include "edge_matting.h"
#include "float_convolution.h"
#include "float_picture.h"

#include <cstddef>
#include <vector>

// Depth of field: a blur whose radius varies per pixel, rendered in layers as a lens sees them.
//
// Each pixel has a signed radius (its circle of confusion): 0 in focus, > 0 behind the focus
// plane, < 0 in front of it. The radii are split into layers, from the farthest (largest
// radius) to the nearest. A pixel on a layer's radius belongs to that layer; one a part t of
// the way from a layer's radius towards the nearer one's shares itself between the two, 1 - t
// to the farther and t to the nearer (its light and its coverage alike), so that its blur
// passes from one radius to the next as the radius does and its energy is kept. The two
// shares are one surface: the farther layer waits for the nearer one's blur of them, and both
// are put over the layers behind together, neither hiding the other, so that where nothing is
// blurred the pixel comes back. The radii are those of the map itself when it holds few distinct
// ones (a mask, a few planes), and otherwise a ladder 0, ±1, ±2, ... whose steps grow with the
// radius (layer_rule).
//
// Every layer's premultiplied colour and coverage are blurred with the aperture scaled to the
// layer's |radius| by the tiled FFT convolution, so the cost does not grow with the radius, and
// put behind the nearer layers, from the nearest: a layer is blurred only over the cells that
// hold a pixel the nearer ones leave open (coverage below 1), and not at all where they cover
// every one, its own pixels and its shares each over the cells they reach. A layer hides what
// lies behind the nearer pixels around it, so before it is blurred it is extended under them:
// the mean premultiplied colour and coverage of the unhidden pixels nearby (those within the
// extension's reach of the layer's pixels; those of farther layers counting as coverage 0, so
// that the layer does not grow past the edges it shows), spread by a push-pull pyramid on the
// picture's grid whose cells take the tent-weighted mean of four by four finer ones (so that
// it hangs neither on where the layer's box lies nor on what else that box holds), fill the
// nearer pixels that lie within its own |radius| plus the largest |radius| of a nearer layer
// that comes within the two radii of it. Its blur then neither darkens nor takes the colour of
// a nearer subject at that subject's edges, and a nearer blurred layer, partly transparent near
// its edges, shows that extension where the background hid behind it.
//
// With a matte (edge_matting.h) a pixel of its band between two sides that do not share a
// layer belongs to both: alpha F (premultiplied) to the nearer side's layers and B, with
// coverage 1, to the farther side's (each shared on the ladder as above), and alpha of it hides
// the layers between. So a strand in focus over a blurred background stays sharp with its
// coverage, the background is blurred behind it without the strand's colour, and a blurred
// strand spreads only its own colour. It is decided when the nearest layer of its sides is
// made: where the nearer layers already cover it by 1/64 or more, a blurred one lies over it,
// and it is given as the map says.
//
// The layer of radius 0 is not filtered at all. An opaque pixel (no alpha, or alpha 1) whose
// radius is exactly 0 and that no nearer layer reaches (within the kernel's reach on either
// axis) comes out bit for bit; a partly transparent one shows the farther layers through it,
// and is copied bit for bit where no blurred layer reaches it at all. A layer of |radius| 2 F or more (F the rule's
// full-resolution radius) is blurred on cells of s x s pixels, s the power of two that brings
// its radius into F .. 2 F, and brought back by bilinear interpolation; a map holding a single
// radius R below F gives float_blur's result at R bit for bit, with or without alpha.
//
// Alpha, with four channels, is the pixels' coverage: colour is premultiplied throughout and
// divided back at the end as float_blur does; pixels of alpha 0 belong to no layer. Without
// alpha, the colour composited is divided by the coverage composited, which is 1 but for
// rounding wherever the layers' extensions reach.
//
// Quality, against the light-field render of the tests (96 x 80, a textured background at
// radius 8, a subject in focus, a bar in front at -6; the default aperture), RMS error on the
// 0..255 scale: 3.7 in the band of 8 pixels around the depth edges and 2.9 over the subject,
// where a per-pixel gather gives 19.0 and 19.5 and the same layers without extension 15.0 and
// 20.5. An isolated light keeps its energy within 1 % at any radius, on either kind of layers,
// and a map of many levels (on the ladder) comes within 0.3 dB of the exact one's PSNR, overall,
// at the depth edges and over the subject. On the same scene with a subject fringed by strands
// a sixth of a pixel wide, each pixel the mean over its area, the PSNR overall, at the depth
// edges and over the subject is 32.9, 30.4 and 38.6 dB with the exact map and 37.2, 34.9 and
// 39.5 matted; with a phone-like map refined, 28.3, 25.8 and 23.5, and 31.9, 29.4 and 25.1 matted.
//
// Speed (6000 x 4000, three channels, a ramp of radii from 100 to -40 in 80 layers, two threads
// of 15 shared cores at load 22 to 39; scripts/bench --depth): 3.75 to 4.5 s, 0.47 to 0.56 of
// gegl:lens-blur's time with the ramp as its mask (its loading and saving left out).
//
// Memory: layers are made one at a time, each over the bounding box of its pixels grown by its
// extension and the kernel's reach (in cells at reduced resolution), in planes reused from layer
// to layer, cut out of three blocks. Beside the picture the blur holds its result and a
// coverage plane (4 floats a pixel), a layer index and a mark per pixel (3 bytes; with a matte
// a byte more, and its layers, 16 bytes a pixel of its band), and for the
// largest layer 10 floats and 3 bytes a cell of its box, and twice 8 floats and a byte a cell
// for the blurred parts of the layer at work and of the shares that wait for the farther one.

// How layered_blur chooses its layers; the defaults are the program's.
struct layer_rule {
    double step = 1.0 / 16.0;              // ladder radii differ by max(1, step * radius) pixels
    double full_resolution_radius = 16.0;  // F above; at least 1
    int exact_radii = 64;                  // a map of at most this many distinct radii is layered by them
};

// The largest |radius| a map may hold, in pixels.
inline constexpr float LAYERED_MAX_RADIUS = 65536.0f;

// The radii of the layers that `count` signed radii fall on or between, farthest first.
// Throws imaging_error when a radius is not finite or exceeds LAYERED_MAX_RADIUS.
std::vector<float> layered_blur_radii(const float* coc, std::size_t count, const layer_rule& rule);

// Blurs `picture` (3 or 4 channels) with the signed radius of `coc` (width * height values,
// row-major) at each pixel; `params` is the aperture, its radius replaced by each layer's
// |radius| and, in front of the focus (radius < 0), turned half a turn (blade angle + 180
// degrees) as a lens shows it there. Highlights are boosted on the picture before the call:
// boosting is per pixel, so every layer blurs its own boosted pixels; linear light is the
// caller's too, the blur being linear. The observer is told after each layer (done, layers), and
// between the tiles of a layer's blur with the layers done so far; when it throws, the exception
// passes through with the picture unchanged. A cat's eye (in the picture's pixels) clips every
// layer's aperture tile by tile, turned with it in front of the focus. A matte (edge_matting.h,
// of the picture's size) splits its pixels between the layers of their two sides. Throws as
// layered_blur_radii and float_blur, and out_of_memory_error.
void layered_blur(float_picture* picture, const float* coc, const bokeh_params_t* params,
                  const progress_observer& progress, const layer_rule& rule = {}, const cats_eye_t& cats_eye = {},
                  const edge_matte* matte = nullptr);

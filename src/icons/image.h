// In-memory pictures and the pixel steps that every icon is made of:
// Lanczos3 resampling, source-over compositing, centring on a canvas, the
// circle and rounded-corner alpha masks and flattening onto a colour.
#pragma once

#include <cstdint>
#include <vector>

namespace icons {

// 8-bit RGBA, row by row, straight (not premultiplied) alpha; 255 is opaque.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4) {}
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t(y) * width + x) * 4]; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return &pixels[(std::size_t(y) * width + x) * 4];
  }
};

// 8-bit RGB without transparency, row by row.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};

// The image resampled to side × side with a separable Lanczos3 filter (three
// lobes, widened by the reduction ratio when shrinking), on premultiplied
// alpha so that transparent pixels lend no colour to their neighbours.
Image resample(const Image& src, std::uint32_t side);

// Draws `src` over `dst` with its top-left corner at (x, y), source-over;
// the parts outside `dst` are cut off.
void draw_over(Image& dst, const Image& src, std::int64_t x, std::int64_t y);

// A size × size canvas, opaque in `background` or else fully transparent, with
// the source resampled to round(size × scale) and centred on it.
Image padded(const Image& src, std::uint32_t size, const Rgb* background, float scale);
// Its two halves: the side of the picture on the canvas, round(size × scale),
// and the canvas with the picture already made to that side centred on it.
std::uint32_t padded_side(std::uint32_t size, float scale);
Image centred(const Image& inner, std::uint32_t size, const Rgb* background);

// Reduces the alpha outside the inscribed circle (about one pixel of edge).
void circle_mask(Image& img);

// Reduces the alpha outside a square whose corners are quarter circles of
// radius 0.225 × side.
void rounded_mask(Image& img);

// Every pixel blended onto the background: (c × a + b × (255 − a)) div 255.
RgbImage flatten(const Image& img, Rgb background);

}  // namespace icons

// Compositing, canvases, alpha masks and flattening.
#include <algorithm>
#include <cmath>

#include "icons/image.h"

namespace icons {

namespace {

// coverage × alpha, truncated toward zero and capped at 255.
std::uint8_t covered(float coverage, std::uint8_t alpha) {
  // Coverage from the masks can fall below 0 or rise above 1. Clamping lets a pixel well inside
  // keep its alpha and drops one well outside to 0; coverage 0.5 on alpha 200 gives 100.
  coverage = std::clamp(coverage, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::min(255.0f, coverage * static_cast<float>(alpha)));
}

}  // namespace

// Paints src over dst with its top-left at (x, y), which may be negative or past the edges. The
// loop visits only the overlap of the two rectangles.
void draw_over(Image& dst, const Image& src, std::int64_t x, std::int64_t y) {
  std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  std::int64_t x1 = std::min<std::int64_t>(x + src.width, dst.width);
  std::int64_t y1 = std::min<std::int64_t>(y + src.height, dst.height);
  for (std::int64_t dy = y0; dy < y1; ++dy) {
    for (std::int64_t dx = x0; dx < x1; ++dx) {
      const std::uint8_t* s = src.at(static_cast<std::uint32_t>(dx - x), static_cast<std::uint32_t>(dy - y));
      std::uint8_t* d = dst.at(static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy));
      // A fully transparent source pixel leaves dst as it is. An opaque one, or any pixel over an
      // empty dst pixel, is copied, so only partial alpha reaches the blend below.
      if (s[3] == 0) continue;
      if (s[3] == 255 || d[3] == 0) {
        std::copy(s, s + 4, d);
        continue;
      }
      // This is straight-alpha "over": the colour weights are divided by the output alpha, so
      // (255,0,0,128) over opaque blue gives about (128,0,127,255).
      float as = s[3] / 255.0f, ad = d[3] / 255.0f;
      float ao = as + ad * (1 - as);
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>(std::lround((s[c] * as + d[c] * ad * (1 - as)) / ao));
      d[3] = static_cast<std::uint8_t>(std::lround(ao * 255));
    }
  }
}

std::uint32_t padded_side(std::uint32_t size, float scale) {
  return static_cast<std::uint32_t>(std::lround(static_cast<float>(size) * scale));
}

Image centred(const Image& inner, std::uint32_t size, const Rgb* background) {
  Image canvas(size, size);
  if (background) {
    for (std::size_t p = 0; p < std::size_t(size) * size; ++p) {
      std::uint8_t* d = &canvas.pixels[p * 4];
      d[0] = background->r;
      d[1] = background->g;
      d[2] = background->b;
      d[3] = 255;
    }
  }
  // Only the inner width is used, so both axes take the same offset: 1024 − 819 = 205 halves to
  // 102. A larger inner gives a negative offset, which draw_over clips.
  std::int64_t offset = (std::int64_t(size) - inner.width) / 2;
  draw_over(canvas, inner, offset, offset);
  return canvas;
}

Image padded(const Image& src, std::uint32_t size, const Rgb* background, float scale) {
  return centred(resample(src, padded_side(size, scale)), size, background);
}

void circle_mask(Image& img) {
  const std::uint32_t n = img.width;
  const float r = static_cast<float>(n) / 2.0f;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      float dx = (x + 0.5f) - r, dy = (y + 0.5f) - r;
      float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = img.at(x, y);
      p[3] = covered(r - d + 0.5f, p[3]);
    }
  }
}

// Corners get a radius of 22.5% of the side, and qx and qy measure how far a pixel centre lies
// past the band where that corner's arc begins. On side 100, pixel (0,0) has qx = qy = 22 and a
// distance of about 31.1, so its alpha becomes 0.
void rounded_mask(Image& img) {
  const std::uint32_t n = img.width;
  const float side = static_cast<float>(n);
  const float r = 0.225f * side;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    float cy = y + 0.5f;
    float qy = std::max(std::max(r - cy, cy - (side - r)), 0.0f);
    if (qy == 0) continue;  // a row of the middle band
    for (std::uint32_t x = 0; x < n; ++x) {
      float cx = x + 0.5f;
      float qx = std::max(std::max(r - cx, cx - (side - r)), 0.0f);
      if (qx == 0) continue;
      std::uint8_t* p = img.at(x, y);
      p[3] = covered(r - std::sqrt(qx * qx + qy * qy) + 0.5f, p[3]);
    }
  }
}

RgbImage flatten(const Image& img, Rgb background) {
  RgbImage out{img.width, img.height, std::vector<std::uint8_t>(std::size_t(img.width) * img.height * 3)};
  const unsigned bg[3] = {background.r, background.g, background.b};
  for (std::size_t p = 0; p < std::size_t(img.width) * img.height; ++p) {
    const std::uint8_t* s = &img.pixels[p * 4];
    unsigned a = s[3];
    // The integer blend truncates: alpha 128 over a black background gives 255·128/255 = 128.
    for (int c = 0; c < 3; ++c)
      out.pixels[p * 3 + c] = static_cast<std::uint8_t>((s[c] * a + bg[c] * (255 - a)) / 255);
  }
  return out;
}

}  // namespace icons

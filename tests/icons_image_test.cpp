// The pixel steps: resampling, compositing, centring, masks, flattening, and
// the background colour as typed.
#include <gtest/gtest.h>

#include <algorithm>

#include "icons/icons.h"
#include "icons/image.h"
#include "support/pictures.h"

namespace {

using icons::Image;

// Half-open box: x1 and y1 are one past the last visible column and row, so an image with one
// visible pixel at (3,4) gives {3,4,4,5}.
struct Box {
  std::uint32_t x0, y0, x1, y1;  // [x0, x1) × [y0, y1)
  bool operator==(const Box&) const = default;
};

// The smallest box that holds every pixel with alpha above 0.
Box visible(const Image& img) {
  // Starts inverted (x0 = width, x1 = 0) so the first visible pixel sets every edge; with no
  // visible pixel at all the result stays {width, height, 0, 0}.
  Box b{img.width, img.height, 0, 0};
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (img.at(x, y)[3] > 0) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

// Copies the four RGBA bytes into ints so a failed EXPECT_EQ prints numbers rather than raw
// characters.
std::vector<int> px(const Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// The output is always side × side, whatever the source's aspect: the cases cover shrinking to 1,
// enlarging 1×1 to 48, and non-square sources such as 30×20 and 3×90.
TEST(Resample, GivesExactlyTheAskedSide) {
  struct Case {
    std::uint32_t w, h, side;
  } cases[] = {{100, 100, 1}, {100, 100, 7}, {100, 100, 100}, {100, 100, 163},
               {1, 1, 48},    {30, 20, 16},  {3, 90, 29}};
  for (const auto& c : cases) {
    Image out = icons::resample(test::gradient(c.w, c.h), c.side);
    EXPECT_EQ(out.width, c.side);
    EXPECT_EQ(out.height, c.side);
    // Four bytes a pixel, so side 163 needs 163 × 163 × 4 = 106276 bytes.
    EXPECT_EQ(out.pixels.size(), std::size_t(c.side) * c.side * 4);
  }
}

// Exact equality at every pixel, for shrinking and enlarging alike, including translucent colours
// such as alpha 128 and alpha 1, whose RGB must come back unchanged.
TEST(Resample, AConstantImageStaysConstant) {
  const std::uint8_t colours[][4] = {
      {37, 120, 200, 255}, {200, 100, 50, 128}, {255, 255, 255, 1}, {0, 0, 0, 255}};
  for (const auto& c : colours) {
    Image src = test::filled(100, 100, c[0], c[1], c[2], c[3]);
    for (std::uint32_t side : {1u, 7u, 48u, 100u, 163u, 300u}) {
      Image out = icons::resample(src, side);
      for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
          ASSERT_EQ(px(out, x, y), (std::vector<int>{c[0], c[1], c[2], c[3]}))
              << "side " << side << " at " << x << "," << y;
    }
  }
}

TEST(Resample, TheSameSideGivesTheSameImage) {
  Image src = test::gradient(40, 40);
  // A lone alpha of 17 must survive too, so an unchanged side returns the source bytes exactly.
  src.at(3, 5)[3] = 17;
  EXPECT_EQ(icons::resample(src, 40).pixels, src.pixels);

  // As through the filter, a fully transparent pixel keeps no colour.
  src.at(7, 2)[3] = 0;
  Image out = icons::resample(src, 40);
  EXPECT_EQ(px(out, 7, 2), (std::vector<int>{0, 0, 0, 0}));
  // The source's RGB at (7,2) is zeroed as well so that the whole-buffer comparison below matches
  // the cleared pixel.
  src.at(7, 2)[0] = src.at(7, 2)[1] = src.at(7, 2)[2] = 0;
  EXPECT_EQ(out.pixels, src.pixels);
}

// A grey step from 64 to 192 in the middle: far from the step the levels stay
// exact, across it the values rise with no more than the filter's ringing.
TEST(Resample, AStepStaysMonotoneWithinTheRinging) {
  // Left half grey 64, right half (x from 32) grey 192, all opaque.
  Image src = test::filled(64, 64, 64, 64, 64, 255);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 32; x < 64; ++x) std::fill_n(src.at(x, y), 3, 192);
  // Integer arithmetic: 128 × 12 / 100 = 15, so values may lie in 49..207 and may drop at most 15
  // below their left neighbour.
  const int ringing = 128 * 12 / 100;  // Lanczos3 overshoots a step by about a tenth of its height
  for (std::uint32_t side : {16u, 48u, 160u}) {
    Image out = icons::resample(src, side);
    for (std::uint32_t y = 0; y < side; ++y) {
      // The outermost columns are far from the step, so they keep the exact levels.
      EXPECT_EQ(out.at(0, y)[0], 64) << side;
      EXPECT_EQ(out.at(side - 1, y)[0], 192) << side;
      int low = 255, high = 0;
      for (std::uint32_t x = 0; x < side; ++x) {
        int v = out.at(x, y)[0];
        low = std::min(low, v);
        high = std::max(high, v);
        if (x > 0) {
          ASSERT_GE(v, out.at(x - 1, y)[0] - ringing) << side << " at " << x;
        }
        ASSERT_EQ(out.at(x, y)[3], 255);
      }
      EXPECT_GE(low, 64 - ringing);
      EXPECT_LE(high, 192 + ringing);
      // For side 16 these are columns 6 and 9, either side of the step's middle, below and above
      // the midpoint level 128.
      EXPECT_LT(out.at(side / 2 - 2, y)[0], 128) << side;
      EXPECT_GT(out.at(side / 2 + 1, y)[0], 128) << side;
    }
  }
}

// Transparent pixels carry no colour into their opaque neighbours: a red
// picture beside a transparent black band keeps its red at the edge.
TEST(Resample, TransparentPixelsLendNoColour) {
  // Fully transparent black everywhere, then the right half becomes opaque red with green and blue
  // left at 0.
  Image src = test::filled(60, 60, 0, 0, 0, 0);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 30; x < 60; ++x) {
      std::uint8_t* p = src.at(x, y);
      p[0] = 255;
      p[3] = 255;
    }
  for (std::uint32_t side : {17u, 45u, 120u}) {
    Image out = icons::resample(src, side);
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint8_t* p = out.at(x, side / 2);
      // In the middle row, a fully transparent output pixel must be all zero; any other pixel
      // keeps red 255 and green 0 at whatever alpha, so no black from the transparent band was
      // mixed in.
      if (p[3] == 0) {
        EXPECT_EQ(px(out, x, side / 2), (std::vector<int>{0, 0, 0, 0}));
      } else {
        EXPECT_EQ(p[0], 255) << side << " at " << x << " alpha " << int(p[3]);
        EXPECT_EQ(p[1], 0);
      }
    }
  }
}

// Source-over on non-premultiplied bytes; last case: out alpha = 128 + 128 × 127 / 255 ≈ 192, red
// = 128 / 191.75 × 255 ≈ 170, blue = 63.75 / 191.75 × 255 ≈ 85.
TEST(Compose, SourceOver) {
  struct Case {
    std::vector<int> dst, src, out;
  } cases[] = {
      {{0, 0, 0, 0}, {10, 20, 30, 40}, {10, 20, 30, 40}},            // onto transparent: the source as it is
      {{255, 255, 255, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}},        // opaque source replaces
      {{9, 8, 7, 200}, {1, 2, 3, 0}, {9, 8, 7, 200}},                // transparent source leaves
      {{255, 255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127, 255}},  // half black over white
      {{0, 0, 255, 255}, {255, 0, 0, 51}, {51, 0, 204, 255}},
      {{0, 0, 255, 128}, {255, 0, 0, 128}, {170, 0, 85, 192}},
  };
  for (const auto& c : cases) {
    Image dst = test::filled(1, 1, c.dst[0], c.dst[1], c.dst[2], c.dst[3]);
    Image src = test::filled(1, 1, c.src[0], c.src[1], c.src[2], c.src[3]);
    icons::draw_over(dst, src, 0, 0);
    EXPECT_EQ(px(dst, 0, 0), c.out);
  }
}

TEST(Compose, DrawingIsCutAtTheCanvasEdge) {
  Image canvas(4, 4);
  // The 3×3 square at (2,−1) would cover x 2..4 and y −1..1; clipped to the 4×4 canvas it covers x
  // 2..3 and y 0..1, and the fresh canvas must be transparent elsewhere.
  icons::draw_over(canvas, test::filled(3, 3, 9, 9, 9, 255), 2, -1);
  EXPECT_EQ(visible(canvas), (Box{2, 0, 4, 2}));
}

// inner is size × scale rounded to nearest and offset is the margin halved rounding down: 108 ×
// 0.62 = 66.96 gives 67, and (108 − 67) / 2 = 20.5 gives 20.
TEST(Padded, CentresTheResampledSource) {
  struct Case {
    std::uint32_t size;
    float scale;
    std::uint32_t inner, offset;
  } cases[] = {{192, 0.8f, 154, 19},
               {512, 0.8f, 410, 51},
               {108, 0.62f, 67, 20},
               {162, 0.62f, 100, 31},
               {432, 0.62f, 268, 82}};
  Image src = test::gradient(64, 64);
  const icons::Rgb bg{10, 200, 30};
  for (const auto& c : cases) {
    // With no background the margin stays fully transparent.
    Image clear = icons::padded(src, c.size, nullptr, c.scale);
    ASSERT_EQ(clear.width, c.size);
    EXPECT_EQ(visible(clear), (Box{c.offset, c.offset, c.offset + c.inner, c.offset + c.inner})) << c.size;
    EXPECT_EQ(px(clear, 0, 0), (std::vector<int>{0, 0, 0, 0}));

    Image opaque = icons::padded(src, c.size, &bg, c.scale);
    EXPECT_EQ(px(opaque, 0, 0), (std::vector<int>{10, 200, 30, 255}));
    EXPECT_EQ(px(opaque, c.size - 1, c.size - 1), (std::vector<int>{10, 200, 30, 255}));
    // The background only fills the margin; the centre of the gradient source is identical in both
    // results.
    EXPECT_EQ(px(opaque, c.size / 2, c.size / 2), px(clear, c.size / 2, c.size / 2));
  }
}

TEST(Padded, TransparentPartsOfTheSourceShowTheBackground) {
  const icons::Rgb bg{10, 200, 30};
  // The source is red with alpha 0, so every sampled pixel must show the plain background with no
  // red bleeding in.
  Image out = icons::padded(test::filled(50, 50, 255, 0, 0, 0), 100, &bg, 0.8f);
  for (std::uint32_t y = 0; y < 100; y += 7)
    for (std::uint32_t x = 0; x < 100; x += 7) ASSERT_EQ(px(out, x, y), (std::vector<int>{10, 200, 30, 255}));
}

TEST(Masks, CircleCutsTheCornersAndKeepsTheCentre) {
  Image img = test::filled(48, 48, 1, 2, 3, 255);
  icons::circle_mask(img);
  EXPECT_EQ(px(img, 24, 24), (std::vector<int>{1, 2, 3, 255}));
  // The mask only scales alpha; the corner keeps its RGB 1, 2, 3.
  EXPECT_EQ(px(img, 0, 0), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(img.at(47, 47)[3], 0);
  // Centre (24.5, 0.5): d = √552.5 = 23.5053, coverage 0.9947, 253.6 truncated.
  EXPECT_EQ(img.at(24, 0)[3], 253);
  EXPECT_EQ(img.at(0, 24)[3], 253);
  // Coverage multiplies the existing alpha rather than replacing it.
  Image half = test::filled(48, 48, 1, 2, 3, 100);
  icons::circle_mask(half);
  EXPECT_EQ(half.at(24, 24)[3], 100);
  EXPECT_EQ(half.at(24, 0)[3], 99);  // 0.9947 × 100
}

TEST(Masks, RoundedCornersLeaveTheMiddleCross) {
  const std::uint32_t n = 100;  // r = 22.5
  Image src = test::gradient(n, n);
  // Alpha set to the pixel index mod 256 so that every alpha level occurs and must come through
  // the untouched cross unchanged.
  for (std::size_t i = 3; i < src.pixels.size(); i += 4)
    src.pixels[i] = static_cast<std::uint8_t>(i / 4 % 256);
  Image img = src;
  icons::rounded_mask(img);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x)
      if ((x >= 23 && x < 77) || (y >= 23 && y < 77)) {
        ASSERT_EQ(px(img, x, y), px(src, x, y)) << x << "," << y;
      }

  Image opaque = test::filled(n, n, 5, 6, 7, 255);
  icons::rounded_mask(opaque);
  // Only alpha is cleared in a cut corner; RGB stays.
  EXPECT_EQ(px(opaque, 0, 0), (std::vector<int>{5, 6, 7, 0}));
  EXPECT_EQ(opaque.at(99, 0)[3], 0);
  EXPECT_EQ(opaque.at(10, 10)[3], 255);  // q = 12: well inside the quarter circle
  EXPECT_EQ(opaque.at(6, 6)[3], 95);     // q = 16: coverage 22.5 − 22.6274 + 0.5 = 0.3726
  EXPECT_EQ(opaque.at(93, 93)[3], 95);
}

TEST(Flatten, BlendsOntoTheBackground) {
  struct Case {
    std::vector<int> pixel;
    icons::Rgb bg;
    std::vector<int> out;
  } cases[] = {
      {{12, 34, 56, 0}, {1, 2, 3}, {1, 2, 3}},
      {{12, 34, 56, 255}, {1, 2, 3}, {12, 34, 56}},
      {{0, 0, 0, 128}, {255, 255, 255}, {127, 127, 127}},
      {{200, 100, 0, 51}, {0, 0, 255}, {40, 20, 204}},
  };
  for (const auto& c : cases) {
    auto out = icons::flatten(test::filled(2, 1, c.pixel[0], c.pixel[1], c.pixel[2], c.pixel[3]), c.bg);
    // Flattening drops alpha: three bytes a pixel, so 2×1 gives 6 bytes, and bytes 3..5 are the
    // second pixel.
    ASSERT_EQ(out.pixels.size(), 6u);
    // Worked case: 200 × 51 / 255 = 40, 100 × 51 / 255 = 20, and blue 255 × 204 / 255 = 204.
    EXPECT_EQ((std::vector<int>{out.pixels[3], out.pixels[4], out.pixels[5]}), c.out);
  }
}

TEST(Background, ReadsTheTypedColour) {
  // The text is the Android colour resource's value: the typed form where
  // Android reads it as the pictures' colour, else the pictures' colour.
  struct Case {
    std::string typed;
    std::optional<icons::Rgb> rgb;
    std::string text;
  } cases[] = {
      {" #abc ", icons::Rgb{0xaa, 0xbb, 0xcc}, "#ABC"},
      {"##ff0000", icons::Rgb{0xff, 0, 0}, "#FF0000"},
      {"ff00ff00", icons::Rgb{0, 0xff, 0}, "#FF00FF00"},
      {"#ffffff", icons::Rgb{0xff, 0xff, 0xff}, "#FFFFFF"},
      {"+336699", icons::Rgb{0x33, 0x66, 0x99}, "#336699"},
      {"00000000000000ff", icons::Rgb{0, 0, 0xff}, "#0000FF"},
      {"abcd", icons::Rgb{0, 0xab, 0xcd}, "#00ABCD"},  // Android would read #ARGB
      {"12345", icons::Rgb{0x01, 0x23, 0x45}, "#012345"},
      {"f", icons::Rgb{0, 0, 0x0f}, "#00000F"},
      {"zzz", std::nullopt, "#FFFFFF"},
      {"red", std::nullopt, "#FFFFFF"},
      {"", std::nullopt, "#FFFFFF"},
      {"123456789", std::nullopt, "#FFFFFF"},
      {"+", std::nullopt, "#FFFFFF"},
      {"+ab", std::nullopt, "#FFFFFF"},
      {"-1", std::nullopt, "#FFFFFF"},
      {"0x123", std::nullopt, "#FFFFFF"},
      {"#12 34", std::nullopt, "#FFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icons::parse_hex(c.typed), c.rgb) << c.typed;
    EXPECT_EQ(icons::colour_text(c.typed), c.text) << c.typed;
  }
}

}  // namespace

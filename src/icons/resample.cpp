// Separable Lanczos3 resampling: a horizontal pass into a ring of filtered
// rows, a vertical pass out of it, both on premultiplied alpha.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "icons/image.h"

namespace icons {

namespace {

constexpr double LOBES = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= LOBES) return 0.0;
  double px = std::numbers::pi * x;
  return LOBES * std::sin(px) * std::sin(px / LOBES) / (px * px);
}

// The filter taps of one axis: output i reads `count[i]` inputs from
// `first[i]` on, with the weights at weights[i * taps ...], summing to one.
struct Axis {
  std::vector<std::uint32_t> first, count;
  std::vector<float> weights;
  std::uint32_t taps = 0;
};

Axis make_axis(std::uint32_t in, std::uint32_t out) {
  double ratio = double(in) / out;
  double widen = std::max(1.0, ratio);  // shrinking stretches the filter over the inputs
  double support = LOBES * widen;
  Axis a;
  a.taps = static_cast<std::uint32_t>(std::ceil(2 * support)) + 2;
  a.first.resize(out);
  a.count.resize(out);
  a.weights.assign(std::size_t(out) * a.taps, 0.0f);
  std::vector<double> w(a.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    double centre = (i + 0.5) * ratio;
    auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in);
    hi = std::min<std::int64_t>(hi, lo + a.taps);
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      w[j - lo] = lanczos3((j + 0.5 - centre) / widen);
      sum += w[j - lo];
    }
    a.first[i] = static_cast<std::uint32_t>(lo);
    a.count[i] = static_cast<std::uint32_t>(hi - lo);
    for (std::int64_t j = 0; j < hi - lo; ++j)
      a.weights[std::size_t(i) * a.taps + j] = static_cast<float>(sum != 0 ? w[j] / sum : 0);
  }
  return a;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }

}  // namespace

// A premultiplied pixel as one vector of four floats (r, g, b, a).
typedef float Px __attribute__((vector_size(16)));

// Output i of the horizontal pass: the taps of `ax` over one premultiplied row.
inline Px horizontal(const Axis& ax, const Px* row, std::uint32_t i) {
  const float* wt = &ax.weights[std::size_t(i) * ax.taps];
  const Px* in = &row[ax.first[i]];
  // Four running sums, so that one addition need not wait for the last.
  Px v0 = {}, v1 = {}, v2 = {}, v3 = {};
  std::uint32_t k = 0, n = ax.count[i];
  for (; k + 4 <= n; k += 4) {
    v0 += in[k] * wt[k];
    v1 += in[k + 1] * wt[k + 1];
    v2 += in[k + 2] * wt[k + 2];
    v3 += in[k + 3] * wt[k + 3];
  }
  for (; k < n; ++k) v0 += in[k] * wt[k];
  return (v0 + v1) + (v2 + v3);
}

Image resample(const Image& src, std::uint32_t side) {
  Image out(side, side);
  if (side == 0 || src.width == 0 || src.height == 0) return out;
  const std::uint32_t w = src.width, h = src.height;
  if (w == side && h == side) {
    // Every tap but the centre one weighs nothing: the pixels come back as
    // they are, except that a fully transparent one has no colour.
    out.pixels = src.pixels;
    for (std::size_t p = 3; p < out.pixels.size(); p += 4)
      if (out.pixels[p] == 0) out.pixels[p - 3] = out.pixels[p - 2] = out.pixels[p - 1] = 0;
    return out;
  }

  // Each output row is a weighted sum of horizontally filtered source rows,
  // and the rows that successive outputs read only move forward: a ring of
  // `ay.taps` filtered rows holds all that one output needs, each row
  // filtered once when it enters, so no image-sized buffer is ever made.
  Axis ax = make_axis(w, side);
  Axis ay = make_axis(h, side);
  std::vector<Px> row(w);
  std::vector<Px> ring(std::size_t(ay.taps) * side);
  std::vector<Px> acc(side);
  std::uint32_t filtered = 0;  // source rows [0, filtered) have entered the ring
  for (std::uint32_t j = 0; j < side; ++j) {
    const std::uint32_t first = ay.first[j], end = first + ay.count[j];
    for (filtered = std::max(filtered, first); filtered < end; ++filtered) {
      const std::uint8_t* s = src.at(0, filtered);
      for (std::uint32_t x = 0; x < w; ++x, s += 4) {
        float a = s[3], f = a * (1.0f / 255);
        row[x] = Px{s[0] * f, s[1] * f, s[2] * f, a};
      }
      Px* dst = &ring[std::size_t(filtered % ay.taps) * side];
      for (std::uint32_t i = 0; i < side; ++i) dst[i] = horizontal(ax, row.data(), i);
    }

    std::fill(acc.begin(), acc.end(), Px{});
    const float* wt = &ay.weights[std::size_t(j) * ay.taps];
    for (std::uint32_t k = 0; k < ay.count[j]; ++k) {
      const Px* in = &ring[std::size_t((first + k) % ay.taps) * side];
      const float f = wt[k];
      for (std::uint32_t x = 0; x < side; ++x) acc[x] += in[x] * f;
    }
    for (std::uint32_t x = 0; x < side; ++x) {
      const Px& v = acc[x];
      std::uint8_t alpha = to_byte(v[3]);
      if (alpha == 0) continue;  // stays (0, 0, 0, 0)
      std::uint8_t* o = out.at(x, j);
      float unpm = 255.0f / v[3];
      o[0] = to_byte(v[0] * unpm);
      o[1] = to_byte(v[1] * unpm);
      o[2] = to_byte(v[2] * unpm);
      o[3] = alpha;
    }
  }
  return out;
}

}  // namespace icons

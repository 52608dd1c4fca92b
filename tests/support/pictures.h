// Test pictures: patterns made in memory and written as PNG, JPEG or WebP
// with the real libraries, and a look at the header of a PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "icons/image.h"

namespace test {

// Opaque, with red rising left to right and green top to bottom; blue 90.
icons::Image gradient(std::uint32_t w, std::uint32_t h);
// Every pixel the same.
icons::Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a);

void write_png(const std::filesystem::path& p, const icons::Image& img);
// RGBA of 16 bits a channel, or one grey channel of 8 bits (the pixel's red).
void write_png16(const std::filesystem::path& p, const icons::Image& img, bool interlaced = false);
void write_png_grey(const std::filesystem::path& p, const icons::Image& img);
void write_jpeg(const std::filesystem::path& p, const icons::Image& img, int quality = 95);
void write_webp(const std::filesystem::path& p, const icons::Image& img);  // lossless
// A four-channel JPEG of the CMYK samples as given (w × h × 4 bytes), stored
// as CMYK or YCCK, with or without the Adobe marker.
void write_cmyk_jpeg(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h,
                     const std::vector<std::uint8_t>& samples, bool ycck, bool adobe_marker);

// What the IHDR chunk of a PNG says.
struct PngHeader {
  bool png = false;  // the signature and an IHDR chunk are there
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0;
  int colour_type = 0;  // 2: RGB, 6: RGBA
};
PngHeader png_header(const std::string& bytes);

// A PNG file decoded back to RGBA; fails the test when it does not decode.
icons::Image read_png(const std::filesystem::path& p);

}  // namespace test

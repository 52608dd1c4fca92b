/*
 * Makes test pictures and writes them in the encodings the icon code reads. Generated RGBA images
 * become 8-bit PNG through libpng's simplified API and 16-bit or interlaced PNG through its full
 * API. Other writers produce grey PNG, JPEG in RGBA, CMYK or YCCK through libjpeg, and lossless
 * WebP. Failures are gtest assertions, which return from the failing helper rather than ending the
 * test. png_header and read_png read results back for checks.
 */
#include "support/pictures.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "icons/codec.h"
#include "support/harness.h"
#include "util/files.h"

namespace test {

// Red rises across and green down. Example: w = 3 gives red 0, 127 and 255. A single column or row
// gets 0 in that channel. Blue is fixed and alpha is opaque.
icons::Image gradient(std::uint32_t w, std::uint32_t h) {
  icons::Image img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
      p[1] = static_cast<std::uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
      p[2] = 90;
      p[3] = 255;
    }
  return img;
}

icons::Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a) {
  icons::Image img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = a;
  }
  return img;
}

namespace {

// The struct must be zeroed with its version set before libpng uses it. Row stride 0 means rows
// are packed with no padding, and png.message carries libpng's error text.
void write_simplified(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h, std::uint32_t format,
                      const void* pixels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = format;
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(png_image_write_to_file(&png, p.c_str(), 0, pixels, 0, nullptr)) << png.message;
}

}  // namespace

void write_png(const std::filesystem::path& p, const icons::Image& img) {
  write_simplified(p, img.width, img.height, PNG_FORMAT_RGBA, img.pixels.data());
}

void write_png16(const std::filesystem::path& p, const icons::Image& img, bool interlaced) {
  // The full libpng API: 16-bit samples v × 257, big-endian, straight alpha.
  std::filesystem::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, img.width, img.height, 16, PNG_COLOR_TYPE_RGB_ALPHA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> rows(img.pixels.size() * 2);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    // Multiplying by 257 maps 0 to 0 and 255 to 65535. Example: 128 becomes 32896, written as
    // bytes 0x80 0x80, high byte first.
    unsigned v = img.pixels[i] * 257u;
    rows[i * 2] = static_cast<std::uint8_t>(v >> 8);
    rows[i * 2 + 1] = static_cast<std::uint8_t>(v);
  }
  std::vector<png_bytep> pointers;
  // Each row is width × 8 bytes: four samples of two bytes per pixel.
  for (std::uint32_t y = 0; y < img.height; ++y) pointers.push_back(&rows[std::size_t(y) * img.width * 8]);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_png_grey(const std::filesystem::path& p, const icons::Image& img) {
  std::vector<std::uint8_t> px(std::size_t(img.width) * img.height);
  // Only the red sample of each pixel becomes the grey value.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = img.pixels[i * 4];
  write_simplified(p, img.width, img.height, PNG_FORMAT_GRAY, px.data());
}

namespace {

// Four samples a pixel, row by row, compressed with libjpeg's defaults and
// then `adjust`.
void compress_jpeg(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h, J_COLOR_SPACE space,
                   const std::uint8_t* samples, int quality,
                   const std::function<void(jpeg_compress_struct&)>& adjust) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself. Its bytes are copied to the file and then freed
  // with free.
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = space;
  // The defaults depend on in_color_space, so it is set first. `adjust` runs after quality so it
  // can override any default.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  adjust(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Samples are row-major at four bytes a pixel, so row y starts y × w × 4 bytes in.
    JSAMPROW row = const_cast<std::uint8_t*>(samples + std::size_t(cinfo.next_scanline) * w * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  write_text(p, std::string(reinterpret_cast<char*>(mem), size));
  std::free(mem);
}

}  // namespace

void write_jpeg(const std::filesystem::path& p, const icons::Image& img, int quality) {
  // JCS_EXT_RGBA is a libjpeg-turbo input space; the alpha byte is dropped by compression.
  compress_jpeg(p, img.width, img.height, JCS_EXT_RGBA, img.pixels.data(), quality, [](auto&) {});
}

void write_cmyk_jpeg(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h,
                     const std::vector<std::uint8_t>& samples, bool ycck, bool adobe_marker) {
  compress_jpeg(p, w, h, JCS_CMYK, samples.data(), 95, [&](jpeg_compress_struct& cinfo) {
    // The four input samples are CMYK. The file stores them as YCCK or plain CMYK, with or without
    // the Adobe marker.
    jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);
    cinfo.write_Adobe_marker = adobe_marker;
  });
}

void write_webp(const std::filesystem::path& p, const icons::Image& img) {
  std::uint8_t* out = nullptr;
  // The stride is width × 4 bytes. Size 0 means encoding failed, and the encoder's buffer is
  // released with WebPFree.
  std::size_t size =
      WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                             static_cast<int>(img.width * 4), &out);
  ASSERT_GT(size, 0u);
  write_text(p, std::string(reinterpret_cast<char*>(out), size));
  WebPFree(out);
}

PngHeader png_header(const std::string& b) {
  PngHeader h;
  // 33 bytes cover the 8-byte signature plus the IHDR chunk: 4 for length, 4 for type, 13 of data
  // and a 4-byte CRC. Shorter or different input leaves png false.
  if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return h;
  auto u32 = [&](std::size_t i) {
    return std::uint32_t(std::uint8_t(b[i])) << 24 | std::uint32_t(std::uint8_t(b[i + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[i + 2])) << 8 | std::uint8_t(b[i + 3]);
  };
  h.png = true;
  // IHDR data starts at 16: width, then height as big-endian 32-bit values, then bit depth and
  // colour type bytes.
  h.width = u32(16);
  h.height = u32(20);
  h.bit_depth = std::uint8_t(b[24]);
  h.colour_type = std::uint8_t(b[25]);
  return h;
}

icons::Image read_png(const std::filesystem::path& p) {
  auto bytes = util::read_file(p);
  // Read or decode failures are non-fatal: the test goes on with an empty image.
  EXPECT_TRUE(bytes) << p;
  if (!bytes) return {};
  auto img = icons::decode(*bytes, "png");
  EXPECT_TRUE(img) << p << ": " << img.error();
  return img ? *img : icons::Image{};
}

}  // namespace test

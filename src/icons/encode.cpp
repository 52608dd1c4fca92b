// PNG encoding (simplified libpng API, into memory) and the ICO container.
#include <png.h>

#include <cstring>
#include <memory>

#include "icons/codec.h"

namespace icons {

namespace {

Result<std::string> encode(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                           const std::uint8_t* pixels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = format;
  // The bound holds any encoding of the image, so one pass always fits. The
  // buffer is left uninitialised: only the pages the encoder writes are
  // ever touched, not the whole bound.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::unique_ptr<char[]> buffer(new char[size]);
  if (!png_image_write_to_memory(&png, buffer.get(), &size, 0, pixels, 0, nullptr))
    return fail("{}", png.message);
  return std::string(buffer.get(), size);
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

bool binary_alpha(const Image& img) {
  for (std::size_t p = 3; p < img.pixels.size(); p += 4)
    if (img.pixels[p] != 0 && img.pixels[p] != 255) return false;
  return true;
}

// A 32-bit bitmap as an icon stores it: the header with twice the height
// (colour and mask), BGRA rows bottom-up, then the 1-bit mask (set where
// the pixel is transparent), rows padded to four bytes.
std::string bitmap(const Image& img) {
  std::string out;
  put32(out, 40);
  put32(out, img.width);
  put32(out, img.height * 2);
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // no compression
  std::uint32_t mask_row = (img.width + 31) / 32 * 4;
  put32(out, img.width * img.height * 4 + mask_row * img.height);
  for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution, palette
  for (std::uint32_t y = img.height; y-- > 0;) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.at(x, y);
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  for (std::uint32_t y = img.height; y-- > 0;) {
    std::string row(mask_row, '\0');
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (img.at(x, y)[3] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}

}  // namespace

Result<std::string> encode_png(const Image& img) {
  return encode(img.width, img.height, PNG_FORMAT_RGBA, img.pixels.data());
}

Result<std::string> encode_png(const RgbImage& img) {
  return encode(img.width, img.height, PNG_FORMAT_RGB, img.pixels.data());
}

Result<std::string> encode_ico(const std::vector<Image>& images) {
  std::vector<std::string> data;
  for (const Image& img : images) {
    if (img.width == 0 || img.height == 0 || img.width > 256 || img.height > 256)
      return fail("an icon image must be 1 to 256 pixels a side, not {}x{}", img.width, img.height);
    if (img.width > 64 || img.height > 64 || !binary_alpha(img)) {
      auto png = encode_png(img);
      if (!png) return std::unexpected(png.error());
      data.push_back(std::move(*png));
    } else {
      data.push_back(bitmap(img));
    }
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // resource type: icon
  put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out += static_cast<char>(images[i].width & 0xff);  // 256 is written as 0
    out += static_cast<char>(images[i].height & 0xff);
    out += '\0';    // no palette
    out += '\0';    // reserved
    put16(out, 1);  // colour planes
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(data[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(data[i].size());
  }
  for (const std::string& d : data) out += d;
  return out;
}

}  // namespace icons

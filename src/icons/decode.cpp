// Decoders: the simplified libpng API, libjpeg-turbo with an error manager
// that jumps back instead of exiting, and libwebp's advanced decoder.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "icons/codec.h"
#include "util/text.h"

namespace icons {

namespace {

// The largest picture decoded: checked against the size its header declares,
// before any pixel memory is taken.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint64_t kMaxPixels = 100'000'000;

// Fills `message` and answers false when the declared size is over the limit.
bool size_allowed(std::uint64_t width, std::uint64_t height, char* message, std::size_t size) {
  if (width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels) return true;
  std::snprintf(message, size, "图片太大（%llu × %llu 像素），最大支持每边 %u 像素、总共 1 亿像素",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), kMaxSide);
  return false;
}

// libpng reports errors through a callback that must not return: it keeps
// the text and jumps back into png_decode_into.
struct PngReader {
  std::string_view bytes;
  std::size_t pos = 0;
  std::jmp_buf jump;
  char message[256] = {};
};

void png_fail(png_structp png, png_const_charp text) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", text);
  std::longjmp(r->jump, 1);
}

void png_quiet(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->pos < n) png_error(png, "read beyond end of data");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

// Decodes into `img` with the samples as stored: 16-bit samples keep their
// high byte, palettes and grey are expanded, a missing alpha becomes opaque.
// No gamma conversion, as for the other formats. The state lives in the
// caller's frame so that nothing with a destructor is created between
// setjmp and a jump back to it.
bool decode_png_into(PngReader& r, png_structp& png, png_infop& info, Image& img) {
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_fail, png_quiet);
  if (!png) {
    std::snprintf(r.message, sizeof r.message, "out of memory");
    return false;
  }
  if (setjmp(r.jump)) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  info = png_create_info_struct(png);
  if (!info) png_error(png, "out of memory");
  png_set_read_fn(png, &r, png_read_bytes);
  png_read_info(png, info);
  if (!size_allowed(png_get_image_width(png, info), png_get_image_height(png, info), r.message,
                    sizeof r.message))
    std::longjmp(r.jump, 1);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  img = Image(png_get_image_width(png, info), png_get_image_height(png, info));
  if (png_get_rowbytes(png, info) != std::size_t(img.width) * 4) png_error(png, "unexpected row layout");
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < img.height; ++y) png_read_row(png, img.at(0, y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

Result<Image> decode_png(std::string_view bytes) {
  PngReader r;
  r.bytes = bytes;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Image img;
  if (!decode_png_into(r, png, info, img)) return fail("{}", r.message);
  return img;
}

// libjpeg reports a fatal error by calling error_exit, which must not return.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// A warning (level -1) means corrupt data, such as a file that ends early,
// which libjpeg would fill with grey: it fails like an error. Trace
// messages (levels 0 and up) are ignored.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level < 0) jpeg_fail(cinfo);
}

// CMYK samples of a YCCK or CMYK JPEG to RGBA in place, four bytes a pixel.
// Adobe's applications, which write the Adobe marker, store the samples
// inverted (0 is full ink); without that marker they are taken as plain ink.
void cmyk_to_rgba(std::uint8_t* p, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    p[3] = 255;
  }
}

// Decodes into `img`; the state lives in the caller's frame so that nothing
// with a destructor is created between setjmp and a jump back to it.
bool decode_jpeg_into(std::string_view bytes, jpeg_decompress_struct& cinfo, JpegError& err, Image& img) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (!size_allowed(cinfo.image_width, cinfo.image_height, err.message, sizeof err.message))
    std::longjmp(err.jump, 1);
  // libjpeg turns CMYK and YCCK into CMYK only; the step to RGB is ours.
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  img = Image(cinfo.output_width, cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.at(0, cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  if (cmyk) cmyk_to_rgba(img.pixels.data(), std::size_t(img.width) * img.height, cinfo.saw_Adobe_marker);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Result<Image> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&err, 0, sizeof err);
  Image img;
  if (!decode_jpeg_into(bytes, cinfo, err, img)) return fail("{}", err.message);
  return img;
}

const char* webp_status(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "unknown error";
  }
}

Result<Image> decode_webp(std::string_view bytes) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("WebP decoder version mismatch");
  auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &config.input);
  if (status != VP8_STATUS_OK) return fail("WebP: {}", webp_status(status));
  if (config.input.has_animation) return fail("WebP: animated pictures are not supported");
  char too_large[256];
  if (!size_allowed(config.input.width, config.input.height, too_large, sizeof too_large))
    return fail("{}", too_large);
  Image img(static_cast<std::uint32_t>(config.input.width), static_cast<std::uint32_t>(config.input.height));
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(img.width * 4);
  config.output.u.RGBA.size = img.pixels.size();
  status = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail("WebP: {}", webp_status(status));
  return img;
}

}  // namespace

Result<Image> decode(std::string_view bytes, std::string_view extension) {
  std::string ext = util::to_lower_ascii(extension);
  try {
    if (ext == "png" || ext == "apng") return decode_png(bytes);
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return decode_jpeg(bytes);
    if (ext == "webp") return decode_webp(bytes);
  } catch (const std::bad_alloc&) {
    return fail("the picture is too large to decode");
  }
  if (ext.empty()) return fail("the picture's format could not be told from its file name (no extension)");
  return fail("the picture format `{}` is not supported", ext);
}

}  // namespace icons

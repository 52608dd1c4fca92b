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
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}  // warnings (such as a short file) are no failure

// Decodes into `img`; the state lives in the caller's frame so that nothing
// with a destructor is created between setjmp and a jump back to it.
bool decode_jpeg_into(std::string_view bytes, jpeg_decompress_struct& cinfo, JpegError& err, Image& img) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  img = Image(cinfo.output_width, cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.at(0, cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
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

// The source picture, the PNG writers, the clearing of old PNGs and the ICO
// container, on real files made with the real libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "icons/codec.h"
#include "icons/files.h"
#include "support/harness.h"
#include "support/pictures.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using icons::Image;

// The refusal of a source picture: the file, then why it could not be read.
std::string unreadable(const fs::path& file, std::string_view why) {
  // Each refusal test below compares the whole message against this text, so a change to the
  // prefix or to the ": " separator changes the expected text of every load_source failure case at
  // once.
  return util::fmt("无法读取图片 {}: {}", file, why);
}

// Returns the four channels as ints rather than bytes so that gtest compares and prints them as
// numbers; it reads four bytes from img.at, in the RGBA order the tests assume.
std::vector<int> px(const Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A picture with every kind of alpha: a gradient whose left column is fully
// transparent and whose top row is half transparent.
Image with_alpha(std::uint32_t w, std::uint32_t h) {
  Image img = test::gradient(w, h);
  // The column loop runs over every row, so the corner (0,0) is made fully transparent here.
  for (std::uint32_t y = 0; y < h; ++y) img.at(0, y)[3] = 0;
  // Starting at x = 1 keeps the corner at alpha 0 instead of overwriting it with 128, so one
  // picture holds opaque, half-transparent and fully transparent pixels.
  for (std::uint32_t x = 1; x < w; ++x) img.at(x, 0)[3] = 128;
  return img;
}

class IconFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(IconFiles, DecodesTheFormatThatTheExtensionNames) {
  // JPEG cases are written from the opaque gradient, because a picture with alpha could not come
  // back unchanged from a format without it.
  Image picture = with_alpha(40, 40);
  Image opaque = test::gradient(40, 40);
  struct Case {
    std::string name;
    // A plain function pointer: only capture-less lambdas convert to it, which lets writers whose
    // calls differ, such as write_png16 with its extra flag, sit in the same table.
    void (*write)(const fs::path&, const Image&);
    const Image& written;
    int tolerance;  // JPEG is lossy and has no alpha
  } cases[] = {
      {"logo.png", test::write_png, picture, 0},
      {"logo.PNG", test::write_png, picture, 0},
      {"logo.apng", test::write_png, picture, 0},
      {"logo.webp", test::write_webp, picture, 0},
      {"logo.WebP", test::write_webp, picture, 0},
      {"deep.png", [](const fs::path& p, const Image& i) { test::write_png16(p, i); }, picture, 0},
      {"interlaced.png", [](const fs::path& p, const Image& i) { test::write_png16(p, i, true); }, picture,
       0},
      {"photo.jpg", [](const fs::path& p, const Image& i) { test::write_jpeg(p, i); }, opaque, 8},
      {"photo.JPEG", [](const fs::path& p, const Image& i) { test::write_jpeg(p, i); }, opaque, 8},
      {"photo.jfif", [](const fs::path& p, const Image& i) { test::write_jpeg(p, i); }, opaque, 8},
  };
  // The names also check that the extension is matched without regard to case (.PNG, .WebP, .JPEG)
  // and that apng and jfif are taken as PNG and JPEG.
  for (const auto& c : cases) {
    c.write(dir / c.name, c.written);
    auto img = icons::load_source(dir / c.name);
    ASSERT_TRUE(img) << c.name << ": " << img.error();
    ASSERT_EQ(img->width, 40u) << c.name;
    ASSERT_EQ(img->height, 40u) << c.name;
    int worst = 0;
    for (std::size_t i = 0; i < img->pixels.size(); ++i) {
      // i - i % 4 + 3 is the alpha byte of the pixel that holds byte i; for i = 5 it is 7. Colour
      // under alpha 0 is invisible and is not compared, but the alpha byte itself always is.
      if (c.written.pixels[i - i % 4 + 3] == 0 && i % 4 != 3) continue;  // no colour where alpha is 0
      // Keeps the largest difference of any compared byte, which must stay within the case's
      // tolerance: 0 for the lossless formats, 8 for JPEG.
      worst = std::max(worst, std::abs(int(img->pixels[i]) - int(c.written.pixels[i])));
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
}

TEST_F(IconFiles, GreyPicturesBecomeRgba) {
  test::write_png_grey(dir / "grey.png", test::gradient(8, 8));
  auto img = icons::load_source(dir / "grey.png");
  ASSERT_TRUE(img) << img.error();
  // A grey PNG must come back with equal R, G and B and an opaque alpha; the two probes sit at the
  // gradient's dark left and light right columns.
  EXPECT_EQ(px(*img, 7, 3), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(px(*img, 0, 3), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(IconFiles, APictureThatIsNotSquareIsCentredOnATransparentCanvas) {
  struct Case {
    std::uint32_t w, h, side, x, y;
  } cases[] = {{800, 600, 800, 0, 100}, {601, 600, 601, 0, 0}, {600, 601, 601, 0, 0}, {3, 10, 10, 3, 0}};
  for (const auto& c : cases) {
    Image src = test::gradient(c.w, c.h);
    test::write_png(dir / "wide.png", src);
    auto img = icons::load_source(dir / "wide.png");
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, c.side);
    ASSERT_EQ(img->height, c.side);
    for (std::uint32_t y = 0; y < c.side; ++y)
      for (std::uint32_t x = 0; x < c.side; ++x) {
        bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        // Outside the source rectangle every channel must be 0, not only alpha.
        auto want = inside ? px(src, x - c.x, y - c.y) : std::vector<int>{0, 0, 0, 0};
        ASSERT_EQ(px(*img, x, y), want) << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

TEST_F(IconFiles, PicturesThatCannotBeReadFailWithTheDecodersText) {
  test::write_jpeg(dir / "photo.jpg", test::gradient(16, 16));
  // The same JPEG bytes under a .png name: the decoder is chosen by the extension, so the PNG
  // decoder rejects it.
  fs::copy_file(dir / "photo.jpg", dir / "photo.png");
  test::write_png(dir / "good.png", test::gradient(16, 16));
  std::string png = test::read_text(dir / "good.png");
  test::write_text(dir / "short.png", png.substr(0, png.size() / 2));
  std::string broken = png;
  std::size_t idat = broken.find("IDAT");
  // The chunk data begins at idat + 4, after the type, and its first two bytes are the zlib
  // header, so idat + 6 is the first byte of the deflate stream itself.
  broken[idat + 6] = static_cast<char>(broken[idat + 6] ^ 0x55);  // the compressed data no longer inflates
  test::write_text(dir / "broken.png", broken);
  test::write_text(dir / "logo.gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,");
  // Valid PNG bytes with no extension are still refused, because the format is told from the name
  // and not from the content.
  test::write_text(dir / "logo", png);
  test::write_text(dir / "bad.webp", "RIFF\x10\x00\x00\x00WEBPVP8 garbage");
  test::write_text(dir / "bad.jpg", "\xff\xd8\xff\xe0 not a jpeg");
  // A folder carrying a picture's name must be refused as not a regular file, with its own name in
  // the reason.
  fs::create_directories(dir / "folder.png");
  struct Case {
    std::string name, why;
  } cases[] = {
      {"missing.png", "No such file or directory (os error 2)"},
      {"folder.png", "folder.png 不是普通文件（文件夹）"},
      {"logo.gif", "the picture format `gif` is not supported"},
      {"logo", "the picture's format could not be told from its file name (no extension)"},
      {"photo.png", "Not a PNG file"},
      {"short.png", "read beyond end of data"},
      {"broken.png", "IDAT: invalid block type"},
      {"bad.webp", "WebP: not enough data"},
      {"bad.jpg", "Premature end of JPEG file"},
  };
  for (const auto& c : cases) {
    auto img = icons::load_source(dir / c.name);
    ASSERT_FALSE(img) << c.name;
    // missing.png is never created; its case expects the operating system's text for a file that
    // does not exist.
    EXPECT_EQ(img.error(), unreadable(dir / c.name, c.why)) << c.name;
  }
}

// A file that ends early or whose data is damaged fails: libjpeg's warnings
// (which would leave grey where the data stopped) count as failures.
TEST_F(IconFiles, TruncatedAndDamagedPicturesFail) {
  Image picture = test::gradient(64, 64);
  test::write_png(dir / "whole.png", picture);
  test::write_jpeg(dir / "whole.jpg", picture);
  test::write_webp(dir / "whole.webp", picture);
  auto cut = [&](const std::string& from, std::size_t keep, const std::string& to) {
    std::string bytes = test::read_text(dir / from);
    // keep is clamped to the file's size, so a cut longer than the file copies it whole.
    test::write_text(dir / to, bytes.substr(0, std::min(keep, bytes.size())));
  };
  std::size_t jpeg = fs::file_size(dir / "whole.jpg");
  std::size_t png = fs::file_size(dir / "whole.png");
  std::size_t webp = fs::file_size(dir / "whole.webp");
  cut("whole.jpg", jpeg / 2, "half.jpg");
  // Two bytes fewer drops the JPEG end-of-image marker, so only the very end of the file is
  // missing.
  cut("whole.jpg", jpeg - 2, "no-end.jpg");
  cut("whole.png", png / 2, "half.png");
  // Twelve bytes is the whole IEND chunk (length, type and CRC, with no data), so the image data
  // itself is complete and still the file fails.
  cut("whole.png", png - 12, "no-end.png");
  cut("whole.webp", webp / 2, "half.webp");
  cut("whole.webp", webp - 1, "short.webp");
  // A marker in the middle of the entropy-coded data.
  std::string stray = test::read_text(dir / "whole.jpg");
  std::size_t sos = stray.find("\xff\xda");
  stray[sos + 40] = '\xff';
  stray[sos + 41] = '\xd3';
  test::write_text(dir / "stray.jpg", stray);
  struct Case {
    std::string name, why;
  } cases[] = {
      {"half.jpg", "Premature end of JPEG file"},
      {"no-end.jpg", "Premature end of JPEG file"},
      {"stray.jpg", "Corrupt JPEG data: premature end of data segment"},
      {"half.png", "read beyond end of data"},
      {"no-end.png", "read beyond end of data"},
      {"half.webp", "WebP: not enough data"},
      {"short.webp", "WebP: not enough data"},
  };
  for (const auto& c : cases) {
    auto img = icons::load_source(dir / c.name);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error(), unreadable(dir / c.name, c.why)) << c.name;
  }
  // The untouched originals still load, so each failure above comes from the damage and not from
  // the writers.
  for (const char* whole : {"whole.png", "whole.jpg", "whole.webp"}) EXPECT_TRUE(icons::load_source(dir / whole)) << whole;
}

// CMYK and YCCK JPEGs (as print workflows save them) come out as RGB:
// Adobe's inverted samples where the Adobe marker says so, plain ink without it.
TEST_F(IconFiles, CmykAndYcckJpegsBecomeRgba) {
  // Four 8 × 8 patches, left to right: red, green, blue, a dark grey.
  const int want[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {64, 64, 64}};
  // CMYK ink for each wanted colour: red is no cyan, full magenta and yellow; the grey is black
  // ink 191 alone, so 255 − 191 = 64.
  const int ink[4][4] = {{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 191}};
  std::vector<std::uint8_t> plain, inverted;
  for (int y = 0; y < 8; ++y)
    for (int patch = 0; patch < 4; ++patch)
      for (int x = 0; x < 8; ++x)
        for (int k = 0; k < 4; ++k) {
          plain.push_back(static_cast<std::uint8_t>(ink[patch][k]));
          // The inverted samples follow the Adobe convention of storing 255 − ink.
          inverted.push_back(static_cast<std::uint8_t>(255 - ink[patch][k]));
        }
  test::write_cmyk_jpeg(dir / "cmyk.jpg", 32, 8, inverted, false, true);
  test::write_cmyk_jpeg(dir / "ycck.jpg", 32, 8, inverted, true, true);
  // The first two files carry inverted samples (the second in YCCK); the third carries plain ink
  // and is written without the Adobe marker, so the decoder must tell the two conventions apart.
  test::write_cmyk_jpeg(dir / "plain.jpg", 32, 8, plain, false, false);
  // And as ImageMagick converts a picture to CMYK.
  Image rgb(32, 8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::uint8_t* p = rgb.at(x, y);
      // x / 8 picks the patch: columns 0–7 are red, 8–15 green, and so on.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(want[x / 8][k]);
      p[3] = 255;
    }
  test::write_png(dir / "rgb.png", rgb);
  std::string convert = "convert '" + (dir / "rgb.png").string() + "' -colorspace CMYK -quality 95 '" +
                        (dir / "magick.jpg").string() + "'";
  // Requires the convert command to succeed; unlike the ImageMagick test further down, this one
  // has no skip.
  ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
  // The converted file must hold an Adobe marker, so this case goes through the inverted-sample
  // path like the first file.
  ASSERT_NE(test::read_text(dir / "magick.jpg").find("Adobe"), std::string::npos);

  for (const char* name : {"cmyk.jpg", "ycck.jpg", "plain.jpg", "magick.jpg"}) {
    // decode takes the bytes and a format directly, so no file name is involved.
    auto img = icons::decode(test::read_text(dir / name), "jpg");
    ASSERT_TRUE(img) << name << ": " << img.error();
    for (int patch = 0; patch < 4; ++patch) {
      // Each patch is sampled at its centre, away from the patch edges where JPEG's lossy coding
      // blends neighbouring colours.
      std::vector<int> got = px(*img, patch * 8 + 4, 4);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[patch][k], 12) << name << " patch " << patch;
      EXPECT_EQ(got[3], 255) << name;
    }
  }
}

// Pictures whose header declares more than 16384 pixels a side or 100 million
// in all are refused before their pixels take any memory.
TEST_F(IconFiles, PicturesDeclaringAHugeSizeAreRefused) {
  auto be32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  // The standard CRC-32 over the reflected polynomial, as PNG chunks use it; without a matching
  // CRC the header would fail for the wrong reason.
  auto crc32 = [](std::string_view data) {
    std::uint32_t c = 0xffffffff;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320 & (0u - (c & 1)));
    }
    return ~c;
  };
  test::write_png(dir / "tiny.png", test::gradient(2, 2));
  std::string png = test::read_text(dir / "tiny.png");
  auto png_declaring = [&](std::uint32_t w, std::uint32_t h) {
    std::string b = png;
    be32(b, 16, w);
    be32(b, 20, h);
    // IHDR's type starts at byte 12, after the 8-byte signature and 4-byte length; width sits at
    // 16, height at 20, and the CRC over type plus 13 data bytes (17 bytes) is stored at 29.
    be32(b, 29, crc32(std::string_view(b).substr(12, 17)));  // the IHDR chunk's CRC
    return b;
  };
  test::write_jpeg(dir / "tiny.jpg", test::gradient(16, 16));
  std::string jpeg = test::read_text(dir / "tiny.jpg");
  auto jpeg_declaring = [&](std::uint32_t w, std::uint32_t h) {
    std::string b = jpeg;
    std::size_t sof = b.find("\xff\xc0");
    // After the SOF0 marker come a 2-byte length and a precision byte, so height is at +5 and
    // width at +7, each big-endian and at most 65535.
    b[sof + 5] = static_cast<char>(h >> 8), b[sof + 6] = static_cast<char>(h);
    b[sof + 7] = static_cast<char>(w >> 8), b[sof + 8] = static_cast<char>(w);
    return b;
  };
  test::write_webp(dir / "tiny.webp", test::gradient(2, 2));
  std::string webp = test::read_text(dir / "tiny.webp");
  auto webp_declaring = [&](std::uint32_t w, std::uint32_t h) {
    // The lossless header after its signature byte: 14 bits of width − 1, 14 of height − 1.
    std::string b = webp;
    // Skips the chunk type and its 4-byte size (8 bytes), then the signature byte, to reach the
    // header bits.
    std::size_t at = b.find("VP8L") + 9;
    std::uint32_t bits = std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at + 2]) << 16 |
                         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
    // The top four bits are kept, w − 1 goes into bits 0–13 and h − 1 into 14–27; 14 bits reach at
    // most 16384 a side, so the huge case relies on the total, 16384 × 16384 ≈ 268 million,
    // exceeding 100 million.
    bits = (bits & ~0x0fffffffu) | (w - 1) | (h - 1) << 14;
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(bits >> (8 * k));
    return b;
  };
  const std::string too_large = "图片太大（{} × {} 像素），最大支持每边 16384 像素、总共 1 亿像素";
  struct Case {
    std::string name, bytes, why;
  } cases[] = {
      {"huge.png", png_declaring(30000, 30000), util::fmt(too_large, 30000, 30000)},
      {"wide.png", png_declaring(16385, 1), util::fmt(too_large, 16385, 1)},
      {"many.png", png_declaring(10001, 10000), util::fmt(too_large, 10001, 10000)},
      // At the limit the picture is decoded, and its missing data is the failure.
      {"edge.png", png_declaring(16384, 1), "Not enough image data"},
      {"huge.jpg", jpeg_declaring(30000, 30000), util::fmt(too_large, 30000, 30000)},
      {"many.jpg", jpeg_declaring(10000, 10001), util::fmt(too_large, 10000, 10001)},
      {"edge.jpg", jpeg_declaring(16384, 16), "Corrupt JPEG data: premature end of data segment"},
      {"huge.webp", webp_declaring(16384, 16384), util::fmt(too_large, 16384, 16384)},
  };
  for (const auto& c : cases) {
    test::write_text(dir / c.name, c.bytes);
    auto img = icons::load_source(dir / c.name);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error(), unreadable(dir / c.name, c.why)) << c.name;
  }
}

TEST_F(IconFiles, SavesRgbaAndRgbPngs) {
  Image img = with_alpha(30, 30);
  // The writer is rooted at the temporary folder; the missing a/b folders are created by the save.
  ASSERT_TRUE(icons::save_rgba(util::ProjectWriter(dir.path()), dir / "a/b/c.png", img));
  auto header = test::png_header(test::read_text(dir / "a/b/c.png"));
  EXPECT_TRUE(header.png);
  EXPECT_EQ(header.width, 30u);
  EXPECT_EQ(header.bit_depth, 8);
  // PNG colour type 6 is RGBA and 2 is RGB; the RGB file below must use 2.
  EXPECT_EQ(header.colour_type, 6);
  EXPECT_EQ(test::read_png(dir / "a/b/c.png").pixels, img.pixels);

  icons::RgbImage rgb = icons::flatten(img, {});
  ASSERT_TRUE(icons::save_rgb(util::ProjectWriter(dir.path()), dir / "rgb.png", rgb));
  header = test::png_header(test::read_text(dir / "rgb.png"));
  EXPECT_EQ(header.bit_depth, 8);
  EXPECT_EQ(header.colour_type, 2);
  Image back = test::read_png(dir / "rgb.png");
  // (0,5) is in the fully transparent left column; flattening with the default background turns it
  // white, while the opaque pixel at (9,9) is unchanged.
  EXPECT_EQ(px(back, 0, 5), (std::vector<int>{255, 255, 255, 255}));  // transparent became white
  EXPECT_EQ(px(back, 9, 9), px(img, 9, 9));

  // Written again over an older file.
  ASSERT_TRUE(icons::save_rgba(util::ProjectWriter(dir.path()), dir / "rgb.png", img));
  // The older RGB file is replaced, not kept: its header now says RGBA.
  EXPECT_EQ(test::png_header(test::read_text(dir / "rgb.png")).colour_type, 6);
}

TEST_F(IconFiles, SaveFailuresNameTheirStep) {
  // A plain file named "file" makes creating folders beneath it fail with ENOTDIR; taken.png is a
  // folder, so the save itself is refused. Both writers must give the same message.
  test::write_text(dir / "file", "x");
  fs::create_directories(dir / "taken.png");
  Image img = test::gradient(4, 4);
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {dir / "file/sub/icon.png", "创建目录失败: Not a directory (os error 20)"},
      {dir / "taken.png", "保存失败 " + (dir / "taken.png").string() + ": 不是普通文件（文件夹）"},
  };
  for (const auto& c : cases) {
    auto rgba = icons::save_rgba(util::ProjectWriter(dir.path()), c.path, img);
    ASSERT_FALSE(rgba) << c.path;
    EXPECT_EQ(rgba.error(), c.message);
    auto rgb = icons::save_rgb(util::ProjectWriter(dir.path()), c.path, icons::flatten(img, {}));
    ASSERT_FALSE(rgb) << c.path;
    EXPECT_EQ(rgb.error(), c.message);
  }
}

TEST_F(IconFiles, ClearingRemovesOnlyLowerCasePngFilesNotKept) {
  for (const char* name : {"a.png", "b.PNG", "c.jpg", "d.png.txt", ".png", "kept.png"})
    test::write_text(dir / name, "x");
  fs::create_directories(dir / "sub.png");
  test::write_text(dir / "sub/e.png", "x");
  // Of the six names plus sub.png and sub/e.png, only a.png is removed: upper-case extensions,
  // longer names, the bare ".png", folders and kept names all stay.
  icons::clear_pngs(util::ProjectWriter(dir.path()), dir.path(), {"kept.png", "e.png"});
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    left.insert(util::rel(dir.path(), e.path()));
  EXPECT_EQ(left, (std::set<std::string>{".png", "b.PNG", "c.jpg", "d.png.txt", "kept.png", "sub", "sub.png",
                                         "sub/e.png"}));
  // A folder that does not exist is treated as empty.
  icons::clear_pngs(util::ProjectWriter(dir.path()), dir / "missing", {});  // nothing to do, no failure
}

// Reads a little-endian unsigned value of 1 to 4 bytes; bytes 0x10 0x00 read as 16.
std::uint32_t le(const std::string& b, std::size_t i, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | std::uint8_t(b[i + k]);
  return v;
}

// The directory of an icon file: each image's side, planes, depth, size and
// where its data starts; the data follow one another without gaps.
TEST_F(IconFiles, IcoDirectoryDescribesEveryImageInOrder) {
  std::vector<Image> images;
  for (std::uint32_t side : {16, 24, 32, 48, 64, 128, 256}) images.push_back(test::gradient(side, side));
  // Sides are 16, 24, 32, 48, 64, 128, 256, so index 2 is 32 and index 3 is 48; png[] below
  // expects PNG only for index 2 and the two largest.
  images[2] = with_alpha(32, 32);  // half alpha: PNG even though small
  images[3].at(0, 0)[3] = 0;       // alpha 0 and 255 only: still a bitmap
  auto ico = icons::encode_ico(images);
  ASSERT_TRUE(ico) << ico.error();
  const std::string& b = *ico;
  // The icon header: reserved 0, type 1, then the image count.
  EXPECT_EQ(le(b, 0, 2), 0u);
  EXPECT_EQ(le(b, 2, 2), 1u);
  ASSERT_EQ(le(b, 4, 2), 7u);
  const bool png[] = {false, false, true, false, false, true, true};
  // Image data begin after the 6-byte header and seven 16-byte entries: 6 + 112 = 118.
  std::uint32_t next = 6 + 16 * 7;
  for (std::size_t i = 0; i < 7; ++i) {
    std::size_t e = 6 + 16 * i;
    std::uint32_t side = images[i].width;
    // Width and height are single bytes, so 256 is stored as 256 % 256 = 0.
    EXPECT_EQ(le(b, e, 1), side % 256) << side;
    EXPECT_EQ(le(b, e + 1, 1), side % 256);
    EXPECT_EQ(le(b, e + 2, 1), 0u);
    // Byte e + 3 is reserved; e + 4 holds the plane count, e + 6 the bits per pixel.
    EXPECT_EQ(le(b, e + 4, 2), 1u);
    EXPECT_EQ(le(b, e + 6, 2), 32u);
    std::uint32_t size = le(b, e + 8, 4), offset = le(b, e + 12, 4);
    EXPECT_EQ(offset, next);
    next = offset + size;
    ASSERT_LE(next, b.size());
    std::string data = b.substr(offset, size);
    if (png[i]) {
      auto header = test::png_header(data);
      EXPECT_TRUE(header.png) << side;
      EXPECT_EQ(header.width, side);
      EXPECT_EQ(header.colour_type, 6);
      auto back = icons::decode(data, "png");
      ASSERT_TRUE(back);
      EXPECT_EQ(back->pixels, images[i].pixels);
    } else {
      // Each row of the 1-bit mask is padded to 32 bits: 16 pixels take 4 bytes, 48 take 8.
      std::uint32_t row_mask = (side + 31) / 32 * 4;
      EXPECT_EQ(le(data, 0, 4), 40u) << side;
      EXPECT_EQ(le(data, 4, 4), side);
      // The bitmap header's height counts the colour image and the mask together, so it is twice
      // the side.
      EXPECT_EQ(le(data, 8, 4), side * 2);
      EXPECT_EQ(le(data, 14, 2), 32u);
      // For side 16: 40 + 16 × 16 × 4 + 4 × 16 = 1128 bytes.
      ASSERT_EQ(size, 40 + side * side * 4 + row_mask * side);
      // The first stored row is the bottom one, in BGRA.
      const std::uint8_t* p = images[i].at(0, side - 1);
      // The stored bytes B, G, R, A read as a little-endian word give A << 24 | R << 16 | G << 8 |
      // B.
      EXPECT_EQ(le(data, 40, 4), std::uint32_t(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  // The last image ends exactly at the end of the file, with no trailing bytes.
  EXPECT_EQ(next, b.size());
  EXPECT_EQ(le(b, 6 + 16 * 6, 1), 0u);  // 256 is written as 0
}

// ImageMagick reads the file back as seven icons of the given sides, the two
// large ones PNG-compressed.
TEST_F(IconFiles, IcoReadsBackWithImageMagick) {
  if (std::system("identify -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  std::vector<Image> images;
  for (std::uint32_t side : {16, 24, 32, 48, 64, 128, 256}) images.push_back(test::gradient(side, side));
  auto ico = icons::encode_ico(images);
  ASSERT_TRUE(ico);
  test::write_text(dir / "app_icon.ico", *ico);
  std::string cmd = "identify -format '%m %wx%h\\n' '" + (dir / "app_icon.ico").string() + "' 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  // pclose returns the command's exit status; a non-zero one means identify could not read the
  // file.
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_EQ(out, "ICO 16x16\nICO 24x24\nICO 32x32\nICO 48x48\nICO 64x64\nPNG 128x128\nPNG 256x256\n");
}

TEST_F(IconFiles, IcoRefusesImagesLargerThan256) {
  // One valid image beside an oversized one still fails the whole encoding, and the message gives
  // the offending size.
  auto ico = icons::encode_ico({test::gradient(16, 16), test::gradient(257, 257)});
  ASSERT_FALSE(ico);
  EXPECT_EQ(ico.error(), "an icon image must be 1 to 256 pixels a side, not 257x257");
}

}  // namespace

// Picture formats: PNG, JPEG and WebP decoding (libpng, libjpeg-turbo,
// libwebp), PNG encoding and the ICO container. Failures carry the library's
// own text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "icons/image.h"
#include "util/result.h"

namespace icons {

// Decodes `bytes` as the format that the file extension (without its dot,
// any case) names: "png"/"apng", "jpg"/"jpeg"/"jfif" or "webp". Every
// picture comes out as 8-bit RGBA.
Result<Image> decode(std::string_view bytes, std::string_view extension);

// PNG files of 8-bit RGBA and 8-bit RGB.
Result<std::string> encode_png(const Image& img);
Result<std::string> encode_png(const RgbImage& img);

// An icon file (resource type icon) holding the images in order, each of at
// most 256 × 256. An image larger than 64 × 64 or with alpha values other than
// 0 and 255 is stored PNG-compressed, any other as a 32-bit bitmap.
Result<std::string> encode_ico(const std::vector<Image>& images);

}  // namespace icons

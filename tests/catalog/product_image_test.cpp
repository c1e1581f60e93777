// The product image encoder: a 512 x 512 PNG becomes one WebP data URL short enough for a product
// document, a picture too detailed even at the lower quality is refused, and anything that is not
// such a PNG is refused before any encoding.
#include "catalog/product_image.h"

#include "support/failure.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <memory>
#include <random>
#include <string>

namespace vexul::product_image {
namespace {

std::string failure_text(std::string_view png) {
  try {
    encode_product_image(png);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

// A PNG data URL of a width x height picture, each pixel from `paint(x, y)` as 0xRRGGBB.
template <class Paint>
std::string png(int width, int height, Paint paint, const char* type = "png") {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t colour = paint(x, y);
      guchar* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guchar>(colour >> 16);
      p[1] = static_cast<guchar>(colour >> 8);
      p[2] = static_cast<guchar>(colour);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  g_object_unref(pixbuf);
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  std::string url = std::string("data:image/") + type + ";base64," + text;
  g_free(text);
  g_free(buffer);
  return url;
}

// The WebP picture's width and height, from the data URL.
std::pair<int, int> webp_size(const std::string& url) {
  const std::string prefix = "data:image/webp;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  gsize size = 0;
  guchar* bytes = g_base64_decode(url.substr(prefix.size()).c_str(), &size);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(WebPGetInfo(bytes, size, &width, &height));
  g_free(bytes);
  return {width, height};
}

TEST(ProductImage, ASquareCanvasBecomesAWebPOfTheSameSize) {
  const std::string url = encode_product_image(png(512, 512, [](int x, int y) {
    return static_cast<std::uint32_t>(x < 256 ? 0xffffff : 0x2050a0) ^ static_cast<std::uint32_t>(y / 64);
  }));
  EXPECT_EQ(webp_size(url), (std::pair<int, int>{512, 512}));
  EXPECT_LE(url.size(), image_limit_characters);
  EXPECT_EQ(url.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 23),
            std::string::npos);
}

TEST(ProductImage, APictureTooLongAtQuality82IsSentAtQuality55AndRefusedWhenStillTooLong) {
  std::mt19937 random(7);
  const std::string noise = png(512, 512, [&](int, int) { return static_cast<std::uint32_t>(random()); });
  const std::string at_82 = encode_product_image(noise, std::string::npos);
  const std::string at_55 = encode_product_image(noise, at_82.size() - 1);
  EXPECT_LT(at_55.size(), at_82.size());
  EXPECT_EQ(webp_size(at_55), (std::pair<int, int>{512, 512}));
  EXPECT_EQ(encode_product_image(noise, at_82.size()), at_82) << "a URL exactly at the limit is taken";
  EXPECT_EQ(encode_product_image(noise, at_55.size()), at_55);

  std::string refusal;
  try {
    encode_product_image(noise, at_55.size() - 1);
  } catch (const Failure& failure) {
    refusal = failure.what();
  }
  EXPECT_EQ(refusal, too_detailed);
}

TEST(ProductImage, AnythingButA512PixelPngIsRefusedAsUnprepared) {
  const auto white = [](int, int) { return 0xffffffu; };
  const std::string square = png(512, 512, white);
  const std::string cases[] = {
      png(511, 512, white),
      png(512, 256, white),
      png(512, 512, white, "jpeg"),                                 // the prefix names another type
      square.substr(0, square.size() / 2),                          // a PNG cut short
      "data:image/png;base64,",                                     // nothing
      "data:image/png;base64,!!!!",                                 // no base64
      square.substr(std::string("data:image/png;base64,").size()),  // the bare base64
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(c), unprepared) << c.substr(0, 40);
}

}  // namespace
}  // namespace vexul::product_image

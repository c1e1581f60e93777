/*
 * Turns a PNG data URL into a WebP one by decoding the picture once and encoding the same pixels
 * at one or two qualities. Each check on the input is made while decoding, and the encoding step
 * relies on them: it takes the width, height and sample layout as given. Any refusal is thrown as
 * Failure, and the GLib and WebP buffers have owners that release them on that path too.
 */
#include "catalog/product_image.h"

#include "support/failure.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>

#include <memory>

namespace vexul::product_image {

namespace {

constexpr std::string_view png_prefix = "data:image/png;base64,";
constexpr std::string_view webp_prefix = "data:image/webp;base64,";

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct UnrefDeleter {
  void operator()(GObject* p) const { g_object_unref(p); }
};
struct WebPDeleter {
  void operator()(std::uint8_t* p) const { WebPFree(p); }
};

// The PNG's pixels, 512 x 512 RGB or RGBA, or a refusal.
std::unique_ptr<GObject, UnrefDeleter> decode(std::string_view png) {
  if (!png.starts_with(png_prefix)) refuse(unprepared);
  // Copied because the decoder needs text ending in a zero byte, which a string_view does not
  // promise.
  const std::string payload(png.substr(png_prefix.size()));
  gsize size = 0;
  const std::unique_ptr<guchar, GFreeDeleter> bytes(g_base64_decode(payload.c_str(), &size));
  if (!bytes || size == 0) refuse(unprepared);
  // The PNG loader takes a picture cut short as long as its rows were started, so the file must
  // end with its closing chunk.
  constexpr std::string_view closing("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // The length is tested first, so the subtraction cannot point before the buffer. Bytes after the
  // closing chunk are refused too.
  if (size < closing.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes.get()) + size - closing.size(), closing.size()) != closing) {
    refuse(unprepared);
  }
  std::unique_ptr<GdkPixbufLoader, void (*)(GdkPixbufLoader*)> loader(gdk_pixbuf_loader_new_with_type("png", nullptr),
                                                                      [](GdkPixbufLoader* l) { g_object_unref(l); });
  if (!loader) refuse(unprepared);
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.get(), size, nullptr);
  // Closed even after a failed write: a loader must be closed before its last reference goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || pixbuf == nullptr) refuse(unprepared);
  // The encoder reads 512 rows of 512 pixels whatever the picture holds, so a smaller one would be
  // read past its end.
  if (gdk_pixbuf_get_width(pixbuf) != side_pixels || gdk_pixbuf_get_height(pixbuf) != side_pixels ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    refuse(unprepared);
  }
  g_object_ref(pixbuf);  // outlives the loader
  return std::unique_ptr<GObject, UnrefDeleter>(G_OBJECT(pixbuf));
}

// The picture at `quality` as a WebP data URL.
std::string encode(GdkPixbuf* pixbuf, float quality) {
  // Rows may be padded beyond their 1536 (RGB) or 2048 (RGBA) bytes, so the stride comes from the
  // picture.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::uint8_t* output = nullptr;
  const std::size_t size = gdk_pixbuf_get_has_alpha(pixbuf)
                               ? WebPEncodeRGBA(pixels, side_pixels, side_pixels, stride, quality, &output)
                               : WebPEncodeRGB(pixels, side_pixels, side_pixels, stride, quality, &output);
  const std::unique_ptr<std::uint8_t, WebPDeleter> owned(output);
  if (size == 0 || output == nullptr) refuse(unprepared);
  const std::unique_ptr<gchar, GFreeDeleter> text(g_base64_encode(output, size));
  return std::string(webp_prefix) + text.get();
}

}  // namespace

std::string encode_product_image(std::string_view png) { return encode_product_image(png, image_limit_characters); }

std::string encode_product_image(std::string_view png, std::size_t limit_characters) {
  const auto picture = decode(png);
  auto* pixbuf = GDK_PIXBUF(picture.get());
  // The limit counts the whole URL: of 220,000 characters the prefix takes 23, which leaves room
  // for 164,982 WebP bytes in base64. An encoder failure at 82 throws at once, without trying 55.
  for (const float quality : {82.0F, 55.0F}) {
    std::string url = encode(pixbuf, quality);
    if (url.size() <= limit_characters) return url;
  }
  refuse(too_detailed);
}

}  // namespace vexul::product_image

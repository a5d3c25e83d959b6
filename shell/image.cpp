/*
 * Converts between PNG data, the shell's tightly packed RGBA Image and GdkPixbuf. decode_png()
 * turns each failure into an error sentence and releases what it holds on every path;
 * pixbuf_from_image() goes the other way and gives null for an image whose size and bytes
 * disagree.
 */
#include "shell/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vantory::shell {

Result<Image> decode_png(const std::uint8_t* data, std::size_t size) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    std::string text = error != nullptr ? error->message : "no PNG loader";
    g_clear_error(&error);
    return std::unexpected("Failed to decode image: " + text);
  }
  // Closing tells the loader that no more data follows, so a truncated file can still fail here.
  bool ok = gdk_pixbuf_loader_write(loader, data, size, &error) && gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "invalid data";
    g_clear_error(&error);
    g_object_unref(loader);
    return std::unexpected("Failed to decode image: " + text);
  }
  // The loader owns this pixbuf, so the loader is released only after the pixels are copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return std::unexpected(std::string("Failed to decode image: no picture"));
  }
  // Both branches yield a reference of our own, released below; a picture without alpha becomes
  // fully opaque.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf)) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Image image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Copied row by row because a pixbuf row may end in padding that Image must not have: 3 pixels
  // take 12 bytes, whatever the stride.
  for (int row = 0; row < image.height; ++row)
    std::copy_n(pixels + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(image.width) * 4,
                image.rgba.begin() + static_cast<std::ptrdiff_t>(row) * image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

namespace detail {

GdkPixbuf* pixbuf_from_image(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to them, so the image may
  // go away afterwards.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace detail

}  // namespace vantory::shell

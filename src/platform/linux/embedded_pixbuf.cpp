/*
 * Finds a picture among the embedded assets and decodes its bytes in memory with a
 * GdkPixbufLoader, turning a failed lookup, read or decode into an error.
 */
#include "platform/linux/embedded_pixbuf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include "app/embedded_assets.h"

namespace vorn {

Result<GdkPixbuf*> load_embedded_pixbuf(std::string_view path) {
    const EmbeddedAsset* asset = find_embedded_asset(path);
    if (!asset) return fail(AppError::not_found(fmt::format("the page has no picture {}", path)));
    auto bytes = embedded_asset_bytes(*asset);
    if (!bytes) return fail(bytes.error());

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error);
    // The loader must be closed in any case; after a failed write only to give up.
    bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so a reference for the caller must be taken before
    // the loader is released.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (!pixbuf) {
        // The loader can end without a picture and without setting an error, hence the fallback
        // text.
        auto message = fmt::format("the picture {} does not decode: {}", path, error ? error->message : "no image");
        if (error) g_error_free(error);
        return fail(AppError::integrity(message));
    }
    return pixbuf;
}

}  // namespace vorn

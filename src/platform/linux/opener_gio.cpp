// Launching through GIO: the desktop session's default application for a URI or a file.
#include <gio/gio.h>

#include "platform/opener.h"

namespace qz {

namespace {

Result<void> launch_default(const char* uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
  // The message belongs to the GError, so it is copied before the error is freed.
  std::string text = err ? err->message : "no application for this address";
  if (err) g_error_free(err);
  return fail(text);
}

Result<void> launch_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  // The URI form percent-encodes special characters, so "a b.pdf" ends in "a%20b.pdf". The string
  // is newly allocated and must be freed here.
  char* uri = g_file_get_uri(file);
  Result<void> out = launch_default(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

class GioLauncher : public Launcher {
 public:
  Result<void> open_uri(const std::string& uri) override { return launch_default(uri.c_str()); }
  Result<void> open_file(const std::filesystem::path& path) override { return launch_path(path); }
  Result<void> reveal(const std::filesystem::path& path) override {
    // The file managers' common D-Bus interface selects the item; without one, open its folder.
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus) {
      GFile* file = g_file_new_for_path(path.c_str());
      char* uri = g_file_get_uri(file);
      const char* items[] = {uri, nullptr};
      // The format builds a string array from the null-terminated items, followed by one string,
      // the startup id. The call consumes the floating variant, so it is not released here. It
      // blocks the calling thread for up to 5000 ms; a failure shows only as a null result.
      GVariant* ret = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_free(uri);
      g_object_unref(file);
      g_object_unref(bus);
      if (ret) {
        g_variant_unref(ret);
        return {};
      }
    } else if (err) {
      g_error_free(err);
    }
    // Reached when there is no session bus or the call failed. This opens the containing folder
    // without selecting the item.
    return launch_path(path.parent_path());
  }
};

}  // namespace

std::shared_ptr<Launcher> system_launcher() { return std::make_shared<GioLauncher>(); }

}  // namespace qz

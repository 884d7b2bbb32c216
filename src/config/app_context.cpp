/*
 * Fills the configuration record from constants, the compiled-in icon and the built-in permission
 * list. The record and the package information share one name and one version constant, and the
 * window title reuses the name.
 */
#include "config/app_context.h"

#include "config/window_icon.h"

namespace qz {

namespace {

constexpr char kProductName[] = "澄穗·学员端";  // U+00B7 between the two words
constexpr SemVer kVersion{32, 8, 0};

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.title = kProductName;
  w.url = "index.html";
  w.width = 1280.0;
  w.height = 800.0;
  w.min_width = 1024.0;
  w.min_height = 680.0;
  w.center = true;  // the one flag that differs from the shell's defaults
  return w;
}

}  // namespace

AppContext build_app_context(std::span<const AssetEntry> assets) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = "com.corvane.student";
  ctx.windows.push_back(main_window());
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.default_window_icon = WindowIcon{32, 32, window_icon_rgba()};
  ctx.package_info = PackageInfo{kProductName, kVersion, "corvane",
                                 "澄穗学员端 - 面向儿童学习场景的 AI 互动讲解 Windows 客户端", "learner-desk"};
  // Copies the list; its first use parses the embedded text, and a malformed one throws from here.
  ctx.permissions = builtin_permission_list();
  // Only a view is stored, so the caller's table must outlive the context.
  ctx.assets = assets;
  return ctx;
}

}  // namespace qz

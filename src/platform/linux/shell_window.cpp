// The window of the GTK shell: made from the window record, with the compiled-in icon and one view.
#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "platform/bridge.h"
#include "shell_parts.h"

namespace qz::shell {

MainWindow::MainWindow(const WindowConfig& config, const WindowIcon& icon, ViewParts parts, NavigationGuard& guard,
                       std::shared_ptr<EventHub> hub)
    : config_(config), icon_(icon), parts_(parts), guard_(guard), hub_(std::move(hub)) {}

void MainWindow::create() {
  const WindowConfig& cfg = config_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  GdkGeometry hints{};
  int mask = 0;
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    hints.min_width = static_cast<int>(cfg.min_width);
    hints.min_height = static_cast<int>(cfg.min_height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.max_width || cfg.max_height) {
    hints.max_width = cfg.max_width ? static_cast<int>(*cfg.max_width) : G_MAXINT;
    hints.max_height = cfg.max_height ? static_cast<int>(*cfg.max_height) : G_MAXINT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (cfg.x && cfg.y) {
    gtk_window_move(w, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  } else if (cfg.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_deletable(w, cfg.closable);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_keep_above(w, cfg.always_on_top);
  gtk_window_set_keep_below(w, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
  gtk_window_set_accept_focus(w, cfg.focusable);
  gtk_window_set_focus_on_map(w, cfg.focus);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(w);
  if (cfg.maximized) gtk_window_maximize(w);
  if (cfg.fullscreen) gtk_window_fullscreen(w);

  if (icon_.width > 0 && icon_.rgba.size() == static_cast<std::size_t>(icon_.width) * icon_.height * 4) {
    GBytes* pixels = g_bytes_new_static(icon_.rgba.data(), icon_.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon_.width),
                                                  static_cast<int>(icon_.height), static_cast<int>(icon_.width * 4));
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroyed), this);
  show_view(make_view(false));
}

WebKitWebView* MainWindow::make_view(bool automated) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts_.context, "user-content-manager",
                                            parts_.content_manager, "settings", parts_.settings,
                                            "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  guard_.watch(view);
  g_signal_connect(view, "close", G_CALLBACK(&MainWindow::on_view_close), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  return view;
}

void MainWindow::show_view(WebKitWebView* view) {
  if (hub_->view) gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(hub_->view));
  hub_->view = view;
  hub_->listeners.clear();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, app_url(config_.url).c_str());
  if (config_.visible) gtk_widget_show_all(window_);
  if (config_.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void MainWindow::destroy() {
  hub_->view = nullptr;
  if (window_) gtk_widget_destroy(window_);
}

void MainWindow::on_destroyed(GtkWidget*, gpointer data) {
  // Closing the window ends the loop and with it the program; nothing asks first.
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->hub_->view = nullptr;
  gtk_main_quit();
}

void MainWindow::on_view_close(WebKitWebView* closing, gpointer data) {
  // A close of the page's own browsing context (allowed by WebKit only for automation or a window a
  // script opened) closes the window, which ends the program like the window's close button.
  auto* self = static_cast<MainWindow*>(data);
  if (self->window_ && closing == self->hub_->view) gtk_widget_destroy(self->window_);
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  // The page's process crashed, was killed or ran out of memory: the window would stay blank. The app's
  // entry is loaded again (a new web process), and the page finds the open lesson in its database. A
  // termination the program asked for itself is left alone.
  auto* self = static_cast<MainWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->window_ || view != self->hub_->view) return;
  if (!self->crash_reloads_.allow(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "the page's web process ended again; the window is not reloaded\n");
    return;
  }
  std::fprintf(stderr, "the page's web process ended (%s); loading the page again\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  webkit_web_view_load_uri(view, app_url(self->config_.url).c_str());
}

}  // namespace qz::shell

// The GPU probe on the GTK desktop: what the display's EGL really renders with.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <chrono>
#include <cstring>
#include <string>

#include "platform/gpu_policy.h"
#include "shell_parts.h"

namespace qz {

namespace {

// Long enough for a driver to load from a slow disk; a probe still busy after this counts as "no GPU".
constexpr std::chrono::milliseconds kProbeLimit{1500};

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  }
  return false;
}

// The EGL platform WebKit renders on: the one of the display GTK opened. WebKit asks that display's EGL
// which device to draw with, so a remote desktop's display without GPU access yields a software GL even
// where the machine has a GPU.
struct Platform {
  EGLenum id;
  const char* khr;
  const char* ext;
};

Platform display_platform() {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display))
    return {EGL_PLATFORM_WAYLAND_KHR, "EGL_KHR_platform_wayland", "EGL_EXT_platform_wayland"};
#endif
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display))
    return {EGL_PLATFORM_X11_KHR, "EGL_KHR_platform_x11", "EGL_EXT_platform_x11"};
#endif
  return {EGL_PLATFORM_SURFACELESS_MESA, "EGL_MESA_platform_surfaceless", "EGL_MESA_platform_surfaceless"};
}

// Runs in the probe's child process. It opens a display connection of its own (EGL_DEFAULT_DISPLAY on a
// window-system platform connects to the same default display GTK uses) and leaves without tearing down.
GlFindings probe_display_gl(Platform platform) {
  GlFindings found;
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client_extensions, platform.khr) && !has_extension(client_extensions, platform.ext)) {
    return found;
  }
  EGLDisplay display = eglGetPlatformDisplay(platform.id, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return found;
  found.egl = true;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return found;

  // A context needs no surface where EGL allows that; elsewhere a 1×1 off-screen one serves.
  const bool surfaceless = has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                  surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs < 1) return found;
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
  if (context == EGL_NO_CONTEXT) return found;
  EGLSurface surface = EGL_NO_SURFACE;
  if (!surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, size);
    if (surface == EGL_NO_SURFACE) return found;
  }
  if (!eglMakeCurrent(display, surface, surface, context)) return found;
  using GetString = const GLubyte* (*)(GLenum);
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (!get_string) return found;
  if (const GLubyte* renderer = get_string(GL_RENDERER)) found.gl_renderer = reinterpret_cast<const char*>(renderer);
  return found;
}

}  // namespace

void shell::apply_gpu_policy(WebKitSettings* settings) {
  GpuFindings findings;
  // Without a render node there is no GPU to ask: nothing more to load or start.
  findings.render_node = has_render_node("/dev/dri");
  if (findings.render_node) {
    const Platform platform = display_platform();
    findings.gl = run_probe_isolated([platform] { return probe_display_gl(platform); }, kProbeLimit);
  }
  if (acceleration_policy(findings) == AccelerationPolicy::Never) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace qz

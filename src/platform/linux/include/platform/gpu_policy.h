#pragma once
// Whether the web view may use the GPU. On machines whose GL is a software rasteriser (old PCs, virtual
// machines and remote desktops without working drivers) WebKit's accelerated compositing renders every
// animation frame through that rasteriser and keeps several cores busy while the page sits still; there
// the web view draws without compositing instead. Where a real GPU renders, WebKit keeps its default.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// What the display's EGL said about its GL.
struct GlFindings {
  bool egl = false;         // an EGL display was initialised
  std::string gl_renderer;  // GL_RENDERER of a context made current on it; empty when none could be made
};

struct GpuFindings {
  bool render_node = false;      // a DRI render node can be opened
  std::optional<GlFindings> gl;  // none when GL was not probed, or the probe failed, crashed or hung
};

enum class AccelerationPolicy {
  WebKitDefault,  // leave WebKit's own policy: compositing on the GPU
  Never,          // no accelerated compositing
};

// True when the GL_RENDERER text names a software rasteriser (llvmpipe, softpipe, swrast, SwiftShader,
// Windows' basic render driver under WSL …), also when one is layered under another driver (zink).
bool is_software_renderer(std::string_view gl_renderer);

// The policy these findings call for: anything short of a real GPU seen through EGL means Never.
AccelerationPolicy acceleration_policy(const GpuFindings& findings);

// True when `dri_dir` holds a render node ("renderD…") that this process can open for reading and writing.
bool has_render_node(const std::filesystem::path& dri_dir);

// Runs `probe` in a child process and returns its findings, or nothing when the child crashed, failed,
// or gave no complete answer within `limit` (it is then killed). A driver that crashes or hangs while
// being asked thus never takes the program with it.
std::optional<GlFindings> run_probe_isolated(const std::function<GlFindings()>& probe, std::chrono::milliseconds limit);

}  // namespace qz

// The GPU decision: which machines get accelerated compositing, how render nodes are found, and that a
// probe which crashes, hangs or fails reads as "no GPU" without harming the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/gpu_policy.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using qz::AccelerationPolicy;
using qz::GlFindings;
using qz::GpuFindings;

// One row of the decision table. `what` is printed when the row fails, so it has to identify the
// machine by itself. An empty `findings.gl` part stands for a probe that gave no answer.
struct PolicyCase {
  const char* what;
  GpuFindings findings;
  AccelerationPolicy expected;
};

// Fills in both prerequisites, a render node and an EGL display, so that rows built with it differ
// only in the renderer name. Rows that lack a prerequisite spell out the braces instead.
GpuFindings gl(const char* renderer) { return {true, GlFindings{true, renderer}}; }

TEST(GpuPolicy, ChoosesCompositingOnlyForARealGpuSeenThroughEgl) {
  // The names are picked to defeat simple matching. "LLVM" alone cannot mean software, because the
  // AMD row contains "LLVM 15.0.6" and expects WebKitDefault, while "LLVMPIPE" in capitals expects
  // Never. In the same way both WSL rows start with "D3D12", and only the adapter in the
  // parentheses tells them apart.
  const PolicyCase cases[] = {
      {"no render node, even if EGL answered",
       {false, GlFindings{true, "Mesa Intel(R) UHD Graphics 620"}},
       AccelerationPolicy::Never},
      {"probe crashed, hung or failed", {true, std::nullopt}, AccelerationPolicy::Never},
      {"no EGL display", {true, GlFindings{false, ""}}, AccelerationPolicy::Never},
      {"EGL but no context", {true, GlFindings{true, ""}}, AccelerationPolicy::Never},
      {"Mesa llvmpipe", gl("llvmpipe (LLVM 15.0.6, 256 bits)"), AccelerationPolicy::Never},
      {"upper-case llvmpipe", gl("LLVMPIPE"), AccelerationPolicy::Never},
      {"Mesa softpipe", gl("softpipe"), AccelerationPolicy::Never},
      {"classic swrast", gl("Software Rasterizer"), AccelerationPolicy::Never},
      {"SwiftShader", gl("Google SwiftShader"), AccelerationPolicy::Never},
      {"zink over a software Vulkan", gl("zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))"),
       AccelerationPolicy::Never},
      {"WSL's WARP", gl("D3D12 (Microsoft Basic Render Driver)"), AccelerationPolicy::Never},
      {"Intel", gl("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), AccelerationPolicy::WebKitDefault},
      {"AMD, whose name mentions LLVM", gl("AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)"),
       AccelerationPolicy::WebKitDefault},
      {"NVIDIA", gl("NVIDIA GeForce GTX 1050/PCIe/SSE2"), AccelerationPolicy::WebKitDefault},
      {"virtual machine with host GPU", gl("virgl (Mesa Intel(R) UHD Graphics 620)"),
       AccelerationPolicy::WebKitDefault},
      {"WSL on a real GPU", gl("D3D12 (NVIDIA GeForce RTX 3060)"), AccelerationPolicy::WebKitDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz::acceleration_policy(c.findings), c.expected) << c.what;
  }
}

// Gives each test an empty folder of its own to pass as the device folder, so the result does not
// depend on the graphics hardware of the machine running the tests.
class RenderNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz-dri-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run may carry the same name. An old
    // render node in it would break the checks that expect none.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The steps share one folder that only gains entries, so their order matters. The openable node
// comes last, which also shows that the card node and the dangling link do not end the search
// early.
TEST_F(RenderNodes, OnlyAnOpenableRenderNodeCounts) {
  EXPECT_FALSE(qz::has_render_node(dir_ / "missing"));
  EXPECT_FALSE(qz::has_render_node(dir_));
  // A display-only card node (a virtual machine's framebuffer) is not something to render on.
  qz::test::spit(dir_ / "card0", "");
  EXPECT_FALSE(qz::has_render_node(dir_));
  // A node that cannot be opened: here a dangling link.
  fs::create_symlink(dir_ / "gone", dir_ / "renderD128");
  EXPECT_FALSE(qz::has_render_node(dir_));
  // A plain empty file is enough here: the name and the ability to open it decide, not whether it
  // is a real device.
  qz::test::spit(dir_ / "renderD129", "");
  EXPECT_TRUE(qz::has_render_node(dir_));
}

TEST(IsolatedProbe, BringsTheChildsFindingsBack) {
  // Quotes, a trailing backslash and non-ASCII text must all come back byte for byte from the
  // isolated run.
  const std::string renderer = "Mesa \"Intel\" UHD 620 — 显卡\\";
  const auto found = qz::run_probe_isolated([&] { return GlFindings{true, renderer}; }, std::chrono::seconds(10));
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->egl);
  EXPECT_EQ(found->gl_renderer, renderer);
}

TEST(IsolatedProbe, ACrashingProbeMeansNoAnswer) {
  // Were the probe run in this process, the test program would die here.
  const auto found = qz::run_probe_isolated(
      []() -> GlFindings {
        ::raise(SIGSEGV);
        // Not reached, since the default action of SIGSEGV ends the process.
        return {true, "unreachable"};
      },
      std::chrono::seconds(10));
  EXPECT_FALSE(found.has_value());
}

TEST(IsolatedProbe, AThrowingProbeMeansNoAnswer) {
  // The exception must end as an empty result. If it reached the caller, this test would fail
  // before its check.
  const auto found =
      qz::run_probe_isolated([]() -> GlFindings { throw std::runtime_error("no driver"); }, std::chrono::seconds(10));
  EXPECT_FALSE(found.has_value());
}

TEST(IsolatedProbe, AHangingProbeIsStoppedAtItsLimit) {
  const auto found = qz::run_probe_isolated(
      []() -> GlFindings {
        // pause() returns after a handled signal, so the loop keeps the probe from ever finishing
        // by itself.
        for (;;) ::pause();
      },
      std::chrono::milliseconds(200));
  EXPECT_FALSE(found.has_value());
}

}  // namespace

// The choice of painting from what the display names and LIBGL_ALWAYS_SOFTWARE.
#include "platform/linux/shell/painting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::shell::gtk::choose_painting;
using platform::shell::gtk::Renderer;
using Read = Renderer::Read;

// The policy the cases expect whenever painting goes to the CPU: a software rasteriser, a truthy
// LIBGL_ALWAYS_SOFTWARE, or no OpenGL at all.
constexpr auto kNever = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
// The policy the log calls "WebKit's default", kept for real GPUs, unnamed renderers and names
// that cannot be read.
constexpr auto kAlways = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

// One row: the renderer as read, the variable's value, the policy expected and a piece that the
// reason must contain.
struct Case {
  Renderer renderer;
  // nullopt stands for an unset variable, while "" is set but empty; both keep the default unless
  // the name is a software rasteriser.
  std::optional<std::string_view> always_software;
  WebKitHardwareAccelerationPolicy policy;
  // Matched as a substring, so a short piece such as "default" checks only the verdict, while a
  // long one pins the exact wording and escaping.
  std::string_view why;  // a piece of the log line
};

// Builds a renderer that was read with a name; rows naming EGL drivers pass "EGL" so that the log
// shows where the name came from.
Renderer named(std::string text, std::string_view through = "GLX") {
  return {Read::named, std::move(text), through};
}

// Only "1", "true", "YES" and "y" override a GPU name, and "0" does not rescue a software name.
// Empty, control, non-UTF-8 and over-long names keep the default even when they contain
// "llvmpipe", while quotes and backslashes stay readable and are escaped in the log.
TEST(Painting, SoftwareOpenGlPaintsOnTheCpuAndEverythingElseKeepsTheDefault) {
  const Case cases[] = {
      // Software rasterisers, as GLX (GL_RENDERER) and EGL (the driver) name them.
      {named("llvmpipe (LLVM 15.0.6, 256 bits)"),
       {},
       kNever,
       "renderer \"llvmpipe (LLVM 15.0.6, 256 bits)\" (GLX) is a software rasteriser: painted on the CPU"},
      {named("softpipe"), {}, kNever, "software rasteriser"},
      {named("swrast", "EGL"), {}, kNever, "renderer \"swrast\" (EGL) is a software rasteriser"},
      {named("kms_swrast", "EGL"), {}, kNever, "software rasteriser"},
      {named("Google SwiftShader"), {}, kNever, "software rasteriser"},
      {named("Software Rasterizer"), {}, kNever, "software rasteriser"},
      {named("zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))"), {}, kNever, "software"},
      {named("LLVMPIPE (LLVM 19.1.7, 128 bits)"), {}, kNever, "software rasteriser"},
      // Real GPUs, one naming LLVM as its shader compiler.
      {named("NVIDIA GeForce RTX 3060/PCIe/SSE2"),
       {},
       kAlways,
       "renderer \"NVIDIA GeForce RTX 3060/PCIe/SSE2\" (GLX): WebKit's default"},
      {named("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)"), {}, kAlways, "default"},
      {named("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), {}, kAlways, "default"},
      {named("iris", "EGL"), {}, kAlways, "renderer \"iris\" (EGL): WebKit's default"},
      {named("virgl (ANGLE (NVIDIA, Vulkan))"), {}, kAlways, "default"},
      // The variable, as Mesa reads it, over what the display names.
      {named("NVIDIA GeForce RTX 3060/PCIe/SSE2"), "1", kNever,
       "LIBGL_ALWAYS_SOFTWARE=\"1\" asks for software OpenGL (renderer \"NVIDIA GeForce RTX 3060/PCIe/SSE2\" "
       "(GLX))"},
      {named("iris", "EGL"), "true", kNever, "asks for software OpenGL"},
      {named("iris", "EGL"), "YES", kNever, "asks for software OpenGL"},
      {named("iris", "EGL"), "y", kNever, "asks for software OpenGL"},
      {{Read::unnamed, "the X display has no GLX_MESA_query_renderer", "GLX"},
       "1",
       kNever,
       "asks for software OpenGL (the X display has no GLX_MESA_query_renderer)"},
      {named("iris", "EGL"), "0", kAlways, "WebKit's default"},
      {named("iris", "EGL"), "", kAlways, "WebKit's default"},
      {named("iris", "EGL"), "no", kAlways, "WebKit's default"},
      {named("iris", "EGL"), "2", kAlways, "WebKit's default"},
      {named("llvmpipe (LLVM 15.0.6, 256 bits)"), "0", kNever, "software rasteriser"},
      // No OpenGL at all, and OpenGL that names no renderer.
      {{Read::no_gl, "GL support disabled via GDK_DEBUG", "GTK"},
       {},
       kNever,
       "no OpenGL (GL support disabled via GDK_DEBUG): painted on the CPU"},
      {{Read::unnamed, "the EGL display has no EGL_MESA_query_driver", "EGL"},
       {},
       kAlways,
       "the renderer is not named (the EGL display has no EGL_MESA_query_driver): WebKit's default"},
      // Names that cannot be read keep the default, whatever they hold.
      {named(""), {}, kAlways, "renderer \"\" (GLX) cannot be read (it is empty): WebKit's default"},
      {named("llvm\x01pipe\n"),
       {},
       kAlways,
       "renderer \"llvm\\x01pipe\\x0a\" (GLX) cannot be read (it holds a control"},
      {named("llvmpipe\x7f"), {}, kAlways, "cannot be read (it holds a control character)"},
      {named("llvmpipe \xff\xfe"),
       {},
       kAlways,
       "renderer \"llvmpipe \\xff\\xfe\" (GLX) cannot be read (it is not UTF-8)"},
      {named(std::string(300, 'x') + "llvmpipe"), {}, kAlways, "cannot be read (it is too long)"},
      {named("say \"llvmpipe\\"), {}, kNever, "renderer \"say \\\"llvmpipe\\\\\" (GLX) is a software"},
  };
  for (const Case& c : cases) {
    // Labels each failure with its name and variable, "(unset)" when the variable is nullopt, so
    // that a failing row can be found among the rest.
    SCOPED_TRACE(c.renderer.text + " / " + std::string(c.always_software.value_or("(unset)")));
    auto p = choose_painting(c.renderer, c.always_software);
    EXPECT_EQ(p.policy, c.policy);
    // On a mismatch, the whole reason is printed so that the differing wording shows.
    EXPECT_NE(p.why.find(c.why), std::string::npos) << p.why;
  }
}

TEST(Painting, TheLogShowsABoundedPieceOfALongName) {
  // A 100000-character name is too long to read, so the default policy is expected.
  auto p = choose_painting(named(std::string(100000, 'x')), {});
  EXPECT_EQ(p.policy, kAlways);
  // The log line stays bounded: the name is cut before it goes into the reason.
  EXPECT_LT(p.why.size(), 400u);
  // The cut keeps the first 256 characters, then the closing quote and an ellipsis.
  EXPECT_NE(p.why.find(std::string(256, 'x') + "\"…"), std::string::npos);
}

}  // namespace

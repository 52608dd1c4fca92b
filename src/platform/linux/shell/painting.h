// How the web view paints. On a real GPU WebKit composites the page with
// OpenGL (its default). Where the display's OpenGL is a software rasteriser
// (Mesa's llvmpipe, softpipe or swrast, SwiftShader), compositing is slower
// than painting on the CPU and holds much more memory, so there the view is
// told never to accelerate.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The display's OpenGL, as the display names it.
struct Renderer {
  enum class Read {
    named,    // `text` is the renderer's name
    no_gl,    // the display has no OpenGL; `text` says why
    unnamed,  // it has OpenGL but cannot name its renderer; `text` says why
  };
  Read read = Read::unnamed;
  std::string text;
  std::string_view through;  // what named it: "GLX", "EGL", or the variable below
};

// The test seam: when set, the detection takes this variable's value as the
// renderer's name instead of asking the display, so a test on a machine
// without a GPU can see what a real one gets. Nothing else reads it.
constexpr std::string_view kRendererVariable = "KELPMOOR_GL_RENDERER";

struct Painting {
  WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  std::string why;  // for the start-up log line
};

// The choice for `renderer`, given the value of LIBGL_ALWAYS_SOFTWARE
// (nullopt when it is not set). Software OpenGL, asked for or found, paints
// on the CPU; a renderer that is not a software rasteriser, or that cannot be
// named or read, keeps WebKit's default.
Painting choose_painting(const Renderer& renderer, std::optional<std::string_view> always_software);

// Reads the renderer of `display`, once GTK has set up its OpenGL. Never
// fails: what it cannot read comes back as no_gl or unnamed.
Renderer read_renderer(GdkDisplay* display);

// Chooses for the display of `view` and sets the view's policy, before the
// view loads anything; writes one line to the standard error naming the
// renderer, the policy the view then holds, and why.
void set_painting(WebKitWebView* view);

}  // namespace platform::shell::gtk

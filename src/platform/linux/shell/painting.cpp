/*
 * Reads the name of the display's OpenGL renderer and from it chooses whether WebKit composites
 * with the GPU or paints on the CPU. read_renderer tries the test variable first, then has GTK
 * prepare OpenGL, then asks EGL for its driver name (X11 or Wayland) or, on X11 without EGL, GLX
 * for its renderer string. choose_painting weighs LIBGL_ALWAYS_SOFTWARE first, then how the
 * renderer was read, whether its name is readable, and a match against known software rasterisers.
 * set_painting joins the two, changes the view's policy only when it differs, and logs the outcome
 * with its reason.
 */
#include "platform/linux/shell/painting.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/text.h"

// After the standard headers: Xlib defines macros (Status, None, Bool).
#include <epoxy/egl.h>
#ifdef GDK_WINDOWING_X11
#include <epoxy/glx.h>
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace platform::shell::gtk {

namespace {

// Longer names than this are not a renderer's; the log shows at most this
// much of any.
constexpr std::size_t kLongestName = 256;

// Each entry is looked for anywhere in the lowercased name, so "llvmpipe (LLVM 15.0.7, 256 bits)"
// counts as software.
constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast", "swiftshader",
                                                       "software rasterizer"};

// True as Mesa reads the variable.
bool asks_for_software(std::optional<std::string_view> value) {
  if (!value) return false;
  // Compared lowercased, so "YES" and "True" ask for software, while "0", "no" and an empty value
  // do not.
  std::string v = util::to_lower_ascii(*value);
  return v == "1" || v == "true" || v == "y" || v == "yes";
}

// Why a name cannot be read, or empty when it can.
std::string_view unreadable(std::string_view name) {
  if (name.empty()) return "it is empty";
  // The length is checked before the scans, so the control-character and UTF-8 checks only ever
  // run over at most kLongestName bytes.
  if (name.size() > kLongestName) return "it is too long";
  if (std::ranges::any_of(name, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return "it holds a control character";
  if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) return "it is not UTF-8";
  return {};
}

// The name as the log shows it: quoted, bounded, anything but printable
// ASCII as \xHH.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name.substr(0, kLongestName)) {
    // A quote or backslash gets a backslash before it, so a"b is logged as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      // Five bytes hold the four characters of \xHH and the terminating NUL; a byte of 0xe2, for
      // example, is logged as \xe2.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  // The ellipsis goes after the closing quote, so it marks a cut name and cannot be read as part
  // of the name.
  out += name.size() > kLongestName ? "\"…" : "\"";
  return out;
}

std::string named(const Renderer& r) {
  return "renderer " + quoted(r.text) + " (" + std::string(r.through) + ")";
}

Painting on_cpu(std::string why) {
  return {WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, why + ": painted on the CPU"};
}
Painting as_default(std::string why) {
  return {WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, why + ": WebKit's default"};
}

Renderer found(std::string_view through, const char* name, std::string_view missing) {
  // A driver that answers with a null name is treated as unnamed, with the reason `missing`,
  // rather than as an empty name.
  if (!name) return {Renderer::Read::unnamed, std::string(missing), through};
  return {Renderer::Read::named, name, through};
}

// EGL names its driver (iris, radeonsi, swrast, ...) through EGL_MESA_query_driver.
Renderer egl_renderer(EGLDisplay egl) {
  if (!epoxy_has_egl_extension(egl, "EGL_MESA_query_driver"))
    return {Renderer::Read::unnamed, "the EGL display has no EGL_MESA_query_driver", "EGL"};
  // Looked up here: libepoxy's own entry checks the extension against the
  // current context's display, and there is none yet.
  auto driver_name =
      reinterpret_cast<const char* (*)(EGLDisplay)>(eglGetProcAddress("eglGetDisplayDriverName"));
  if (!driver_name) return {Renderer::Read::unnamed, "eglGetDisplayDriverName is missing", "EGL"};
  return found("EGL", driver_name(egl), "the EGL display gave no driver name");
}

#ifdef GDK_WINDOWING_X11
// GLX names the renderer as GL_RENDERER does, without a context, through
// GLX_MESA_query_renderer.
Renderer glx_renderer(GdkDisplay* display) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  int screen = gdk_x11_screen_get_screen_number(gdk_x11_display_get_screen(display));
  if (!epoxy_has_glx_extension(x, screen, "GLX_MESA_query_renderer"))
    return {Renderer::Read::unnamed, "the X display has no GLX_MESA_query_renderer", "GLX"};
  // Asks about renderer 0 of the screen; a null answer becomes unnamed through found.
  auto renderer_string = reinterpret_cast<const char* (*)(Display*, int, int, int)>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererStringMESA")));
  if (!renderer_string) return {Renderer::Read::unnamed, "glXQueryRendererStringMESA is missing", "GLX"};
  return found("GLX", renderer_string(x, screen, 0, GLX_RENDERER_DEVICE_ID_MESA),
               "the X display gave no renderer name");
}
#endif

const char* policy_name(WebKitHardwareAccelerationPolicy policy) {
  return policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "NEVER" : "ALWAYS";
}

}  // namespace

Painting choose_painting(const Renderer& renderer, std::optional<std::string_view> always_software) {
  // LIBGL_ALWAYS_SOFTWARE outranks everything, even a named hardware renderer; the renderer, as
  // read, still goes into the reason for the log.
  if (asks_for_software(always_software)) {
    std::string read = renderer.read == Renderer::Read::named ? named(renderer) : renderer.text;
    return on_cpu("LIBGL_ALWAYS_SOFTWARE=" + quoted(*always_software) + " asks for software OpenGL (" + read +
                  ")");
  }
  // Only a named renderer goes on to the name checks; with no OpenGL the view paints on the CPU,
  // and an unnamed renderer keeps the default.
  switch (renderer.read) {
    case Renderer::Read::no_gl:
      return on_cpu("no OpenGL (" + renderer.text + ")");
    case Renderer::Read::unnamed:
      return as_default("the renderer is not named (" + renderer.text + ")");
    case Renderer::Read::named:
      break;
  }
  // A name that cannot be read keeps the default rather than risk matching a software rasteriser
  // on garbage.
  if (std::string_view why = unreadable(renderer.text); !why.empty())
    return as_default(named(renderer) + " cannot be read (" + std::string(why) + ")");
  std::string lower = util::to_lower_ascii(renderer.text);
  if (std::ranges::any_of(kSoftware, [&](std::string_view w) { return lower.find(w) != std::string::npos; }))
    return on_cpu(named(renderer) + " is a software rasteriser");
  return as_default(named(renderer));
}

Renderer read_renderer(GdkDisplay* display) {
  // The test variable is taken before GTK prepares OpenGL, so when it is set the display is never
  // asked.
  if (const char* told = std::getenv(std::string(kRendererVariable).c_str()))
    return {Renderer::Read::named, told, kRendererVariable};
  GError* error = nullptr;
  // GTK must have prepared OpenGL before its EGL display exists to be queried; a failure reads as
  // no_gl, which paints on the CPU.
  if (!gdk_display_prepare_gl(display, &error)) {
    Renderer none{Renderer::Read::no_gl, error ? error->message : "GTK cannot use it", "GTK"};
    g_clear_error(&error);
    return none;
  }
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // On X11 the EGL display is used when GDK has one, and GLX is asked only when it has none.
    if (EGLDisplay egl = gdk_x11_display_get_egl_display(display)) return egl_renderer(egl);
    return glx_renderer(display);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    if (EGLDisplay egl = gdk_wayland_display_get_egl_display(display)) return egl_renderer(egl);
    return {Renderer::Read::unnamed, "the Wayland display has no EGL display", "EGL"};
  }
#endif
  return {Renderer::Read::unnamed, "a display neither X11 nor Wayland", "GTK"};
}

void set_painting(WebKitWebView* view) {
  // Mesa reads the variable from the process's own environment.
  const char* always_software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  Painting p =
      choose_painting(read_renderer(gtk_widget_get_display(GTK_WIDGET(view))),
                      always_software ? std::optional<std::string_view>(always_software) : std::nullopt);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The default is left as it is, not set again.
  if (p.policy != webkit_settings_get_hardware_acceleration_policy(settings))
    webkit_settings_set_hardware_acceleration_policy(settings, p.policy);
  std::fprintf(stderr, "kelpmoor: painting: %s; hardware acceleration policy %s\n", p.why.c_str(),
               policy_name(webkit_settings_get_hardware_acceleration_policy(settings)));
}

}  // namespace platform::shell::gtk

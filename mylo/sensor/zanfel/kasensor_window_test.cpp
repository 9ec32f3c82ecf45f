// The driver's key window as Open3D opens it, on an X server of the test's
// own (Mesa's software OpenGL): Open3D loaded only then, the window "image"
// at the configured size, and an Escape key press reaching stop() once the
// window's events are polled.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mylo/sensor/zanfel/zanfel_test_util.hpp"
#include "mylo/testing/private_x_server.hpp"
#include "mylo/testing/screenshot.hpp"

// Last: Xlib's macros (None, Bool, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace mylo::zanfel::testing {
namespace {

// Sends a key press and release of `keysym` to `window`.
void send_key(Display* dpy, Window window, KeySym keysym) {
  for (int type : {KeyPress, KeyRelease}) {
    XKeyEvent e{};
    e.type = type;
    e.display = dpy;
    e.window = window;
    e.root = DefaultRootWindow(dpy);
    e.subwindow = 0;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(dpy, keysym);
    XSendEvent(dpy, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&e));
  }
  XFlush(dpy);
}

// Mesa's OpenGL libraries stay loaded after the window closes, so that what
// they keep until exit is reported with their names (and suppressed).
void keep_gl_loaded() {
  for (const char* lib : {"libGLX_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    ::dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
}

TEST_F(KASensorTest, EscapeInOpen3DsWindowRequestsTheStop) {
  keep_gl_loaded();
  mylo::testing::PrivateXServer x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  mylo::testing::EnvGuard display("DISPLAY");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  set_key_window_factory(nullptr);  // Open3D's window

  // Open3D is loaded with the first window, not with the driver.
  auto cam = kinect();
  EXPECT_EQ(::dlopen("libmylo_zanfel_open3d.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  cam->start();
  void* loaded = ::dlopen("libmylo_zanfel_open3d.so", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr);
  if (loaded) ::dlclose(loaded);
  ASSERT_TRUE(cam->vis);
  cam->vis->poll_events();

  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window win = mylo::testing::find_window("image");
  ASSERT_NE(win, 0u) << "no window \"image\"";
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attrs));
  EXPECT_EQ(attrs.width, 1200);
  EXPECT_EQ(attrs.height, 800);

  EXPECT_FALSE(cam->flag_exit);
  send_key(dpy, win, XK_Escape);
  // The key reaches the callback only through the window's events.
  for (int i = 0; i < 200 && !cam->flag_exit; ++i) {
    cam->vis->poll_events();
    if (!cam->flag_exit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(cam->flag_exit);
  XCloseDisplay(dpy);
  cam.reset();
}

}  // namespace
}  // namespace mylo::zanfel::testing

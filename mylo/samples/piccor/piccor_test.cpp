// The sample menu as a program: a line that is no key, or the end of
// input, starts nothing after the menu and the prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mylo/testing/child_process.hpp"
#include "mylo/testing/private_x_server.hpp"
#include "mylo/testing/screenshot.hpp"
#include "mylo/testing/test_util.hpp"

namespace {

TEST(Piccor, NoSampleChosen) {
  const std::string menu = "1: \t run_realsense\n2: \t cravel\nselect action: ";
  for (const std::string input : {"3\n", "1 \n", " 2\n", "\n", ""}) {
    SCOPED_TRACE("input '" + input + "'");
    const auto r = mylo::testing::run_child({MYLO_PICCOR}, input, 20.0);
    EXPECT_FALSE(r.terminated);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, menu);
  }
}

// "1" loads and starts the RealSense viewer, "2" the client viewer: each
// window appears with its title (the child is then ended). On an X server
// of the test's own, so no other program's window is taken for it.
TEST(Piccor, ChosenSampleOpensItsViewer) {
  mylo::testing::PrivateXServer x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  mylo::testing::EnvGuard display("DISPLAY");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  struct Case {
    std::string input, title, line;
  };
  const std::vector<Case> cases = {
      {"1\n", "Realsense", "realsense detected"},
      {"2\n", "Client Gui", "Client GUI initialized ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool shown = false;
    const auto r = mylo::testing::run_child({MYLO_PICCOR}, c.input, 30.0, [&] {
      shown = mylo::testing::find_window(c.title) != 0;
      return shown;
    });
    EXPECT_TRUE(shown) << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
  }
}

}  // namespace

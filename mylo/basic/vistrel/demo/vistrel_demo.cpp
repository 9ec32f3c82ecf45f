// The demonstration viewer: one general entry, "Test Module", whose Run
// prints a line, followed by the camera entries of the connected cameras
// (none until the camera driver module is part of the build).
#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "mylo/basic/ostrel/basobj.hpp"
#include "mylo/basic/vistrel/basgui.hpp"

namespace {

using mylo::vistrel::BasGUI;
using mylo::vistrel::GuiModule;

// An example module of the object framework: its first method prints one
// line.
class TestModule : public mylo::ostrel::BasObj, public mylo::GeneralWorker {
 public:
  void gui_run_module(int method_ind) override {
    if (method_ind == 0) {
      fmt::print("{} method 1 run ...\n", "++++++++++");
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main() {
  try {
    mylo::WorkerFactory factory = mylo::ostrel::worker_class<TestModule>();
    std::vector<std::shared_ptr<GuiModule>> modules = {std::make_shared<GuiModule>(
        factory,
        mylo::vistrel::GuiModuleArgs{.type = "test_module", .name = "Test Module", .num_method = 1})};
    BasGUI gui({.title = "test GUI", .modules = modules});
  } catch (const std::exception& e) {
    fmt::print(stderr, "vistrel_demo: {}\n", e.what());
    return 1;
  }
  return 0;
}

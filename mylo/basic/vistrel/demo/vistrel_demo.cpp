// The demonstration viewer: one general entry, "Test Module", whose Run
// prints a line, followed by the camera entries of the connected cameras
// (none until the camera driver module is part of the build).
#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"

namespace {

using mylo::tramble::CFG;
using mylo::vistrel::BasGUI;
using mylo::vistrel::GuiModule;

// An example worker: keeps its configuration, and its first method prints
// one line.
class TestModule : public mylo::ModuleWorker, public mylo::GeneralWorker {
 public:
  explicit TestModule(std::shared_ptr<CFG> a) { load_params(std::move(a)); }

  void load_params(std::shared_ptr<CFG> a) { args = std::move(a); }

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
    mylo::WorkerFactory factory = [](std::shared_ptr<CFG> a) -> std::shared_ptr<mylo::ModuleWorker> {
      return std::make_shared<TestModule>(std::move(a));
    };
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

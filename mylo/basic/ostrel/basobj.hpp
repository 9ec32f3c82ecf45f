// BasObj: the base of every configurable component, and how components are
// built.
//
// A component is configured by a flat configuration object (`args`) or by
// the path of a configuration file (`cfg_path`); a file that exists replaces
// the given object. Its load step load_params() reads the options it needs;
// reload_params() applies the settings again.
//
// Construction runs in two phases, so that the load step that runs is the
// most derived override on the complete object: the C++ constructor only
// makes the object, then construct() runs the configuration steps.
// ostrel::make<T>() does both:
//
//   auto tool = ostrel::make<MyTool>({.cfg_path = "configs/tool.cfg"});
//
// An override of construct() or load_params() runs its bases' operation
// first. A class with two configurable bases runs each base's operation
// explicitly, in base order, so its load step runs twice (the file is read
// twice, each time into a fresh configuration).
//
// Every class of the family derives from BasObj virtually (through
// ModuleWorker), so a class combining several of them holds one BasObj.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mylo/omnivel.hpp"
#include "mylo/utils/tramble/config/module_worker.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::ostrel {

using omnivel::CFG;
using omnivel::RGBD;
using omnivel::WorkSpace;

// The tag that begins the framework's messages.
inline constexpr std::string_view tag = "++++++++++";

// Arguments of construct(), by name: make<T>({.args = cfg}).
struct ObjArgs {
  std::shared_ptr<CFG> args = nullptr;                 // none: no configuration object
  std::optional<std::string> cfg_path = std::nullopt;  // none: no file
  std::string name = "unnamed";
};

class MYLO_API BasObj : public virtual ModuleWorker {
 public:
  // The configuration file given at construction (none when there was none);
  // reload_params() reads it. Never changed afterwards.
  std::optional<std::string> cfg_path;
  // The component's name, for subclasses.
  std::string name = "unnamed";
  // `args` (ArgsHolder): the configuration in force.

  // The construction steps: stores cfg_path, name and args; with neither a
  // configuration nor a path prints "<tag> Object initialzed without args"
  // and stops. Otherwise a file at cfg_path that exists is read into a new
  // flat configuration that replaces the given one, and the load step runs
  // with it.
  virtual void construct(const ObjArgs& a);

  // The load step: stores the configuration as `args`. Overrides run their
  // bases' load step first, then read their own options.
  virtual void load_params(std::shared_ptr<CFG> args);

  // Applies the settings again. A file at `cfg_path` (none: the member
  // cfg_path) that exists is read and loaded ("configs reloaded ...." is
  // printed; the member cfg_path keeps its value); else the configuration
  // held is loaded again, silently; with none held, the line
  // "%s does not exist >>> use existing configs ..." is printed.
  virtual void reload_params(const std::optional<std::string>& cfg_path);
  // The viewer's form: the member cfg_path.
  void reload_params() override;
};

// Builds a T (constructor arguments `ctor`), then runs its construction steps
// on the whole object.
template <class T, class... Ctor>
requires std::is_base_of_v<BasObj, T> std::shared_ptr<T> make(const ObjArgs& a = {}, Ctor&&... ctor) {
  auto obj = std::make_shared<T>(std::forward<Ctor>(ctor)...);
  obj->construct(a);
  return obj;
}

// The viewer's factory for worker class T: builds it with `args` alone (no
// file, name "unnamed").
template <class T>
requires std::is_base_of_v<BasObj, T> WorkerFactory worker_class() {
  return [](std::shared_ptr<CFG> args) -> std::shared_ptr<ModuleWorker> {
    return make<T>({.args = std::move(args)});
  };
}

}  // namespace mylo::ostrel

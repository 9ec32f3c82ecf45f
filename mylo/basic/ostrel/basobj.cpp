/*
 * Implements BasObj's construction and reload steps. construct stores the given arguments and,
 * unless both args and cfg_path are absent, runs load_params with a configuration read from
 * cfg_path when that file exists, or else with the given args. reload_params repeats this choice
 * later.
 */
#include "mylo/basic/ostrel/basobj.hpp"

#include <iostream>

namespace mylo::ostrel {

void BasObj::construct(const ObjArgs& a) {
  cfg_path = a.cfg_path;
  name = a.name;
  args = a.args;
  if (!args && !cfg_path) {
    std::cout << tag << " Object initialzed without args\n";
    return;
  }
  std::shared_ptr<CFG> chosen = args;
  // A missing file keeps the given args, which may be null; load_params runs either way.
  if (omnivel::Tramble().isexists(cfg_path)) chosen = std::make_shared<CFG>(cfg_path);
  load_params(std::move(chosen));
}

void BasObj::load_params(std::shared_ptr<CFG> a) { args = std::move(a); }

void BasObj::reload_params(const std::optional<std::string>& path) {
  // An explicit path wins over the stored one, but the member cfg_path is never changed.
  const std::optional<std::string> p = path ? path : cfg_path;
  if (omnivel::Tramble().isexists(p)) {
    load_params(std::make_shared<CFG>(p));
    std::cout << "configs reloaded ....\n";
  } else if (!args) {
    std::cout << "%s does not exist >>> use existing configs ...\n";
  } else {
    // Loading the held configuration again lets overrides re-read their options without printing
    // anything.
    load_params(args);
  }
}

void BasObj::reload_params() { reload_params(std::nullopt); }

}  // namespace mylo::ostrel

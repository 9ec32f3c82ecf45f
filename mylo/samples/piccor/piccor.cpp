#include "mylo/samples/piccor/piccor.hpp"

#include <dlfcn.h>
#include <fmt/core.h>
#include <link.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::piccor {
namespace {

// The sample commands in key order, with the library and entry point that
// start each.
struct Sample {
  std::string command;
  const char* library;
  const char* entry;
};
const std::vector<Sample> kSamples = {
    {"run_realsense", "libmylo_volquin.so", "mylo_volquin_entry"},
    {"cravel", "libmylo_cravel.so", "mylo_cravel_entry"},
};

// The mylo libraries sit side by side: the folder of the loaded
// libmylo_tramble.so ("" when it cannot be found).
std::string library_folder() {
  void* tramble = ::dlopen("libmylo_tramble.so", RTLD_NOW | RTLD_NOLOAD);
  if (!tramble) return "";
  link_map* map = nullptr;
  std::string folder;
  if (::dlinfo(tramble, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
    folder = path_dirname(map->l_name);
  ::dlclose(tramble);  // drops only the reference taken above
  return folder;
}

// Loads `s`'s library from beside tramble (never unloaded: its viewer may
// leave threads behind) and calls its entry point.
void start(const Sample& s) {
  const std::string folder = library_folder();
  const std::string path = folder.empty() ? std::string(s.library) : path_join(folder, s.library);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* err = handle ? nullptr : ::dlerror();
  if (!handle) throw OSError(fmt::format("cannot load {}: {}", path, err ? err : "unknown error"));
  void* sym = ::dlsym(handle, s.entry);
  if (!sym) throw OSError(fmt::format("{} has no entry point {}", s.library, s.entry));
  reinterpret_cast<void (*)()>(sym)();
}

}  // namespace

void run(std::istream& in) {
  std::vector<std::string> commands;
  for (const auto& s : kSamples) commands.push_back(s.command);
  const Value keys = tramble::Tramble().get_command_keys(commands);
  std::fputs("select action: ", stdout);
  std::fflush(stdout);
  std::string line;
  if (!std::getline(in, line)) return;
  const Value* command = keys.as_dict().find(Value(line));
  if (!command) return;
  for (const auto& s : kSamples)
    if (command->as_str() == s.command) start(s);
}

void run() { run(std::cin); }

}  // namespace mylo::piccor

#include "mylo/samples/piccor/piccor.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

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

// Loads `s`'s library from beside tramble (never unloaded: its viewer may
// leave threads behind) and calls its entry point.
void start(const Sample& s) { tramble::open_internal_table<tramble::ProgramEntry>(s.library, s.entry).run(); }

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

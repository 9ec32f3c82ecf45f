// Internal libraries: shared objects installed beside libmylo_tramble.so and
// opened with dlopen on first use, so that a program maps what they bring in
// (a window toolkit, video and image-file frameworks, a PDF renderer, a camera
// protocol stack) only when it needs it.
//
// An internal library exports one C function, its entry, returning a table
// of function pointers whose first member is an InternalLibraryHeader:
//
//   struct MyTable {
//     static constexpr std::uint32_t kVersion = 3;   // raised on every change
//     mylo::tramble::InternalLibraryHeader header;   // {kVersion, sizeof}
//     int (*op)(int);
//   };
//   extern "C" MYLO_API const MyTable* my_entry();   // in the library
//
//   const MyTable& t = open_internal_table<MyTable>("libmylo_x_y.so", "my_entry");
//
// The loader checks the header's version word and size against the table
// the caller was built with, so a stale library left from another build is
// refused with a clear error instead of being called through a wrong layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::tramble {

struct InternalLibraryHeader {
  // 'M' 'Y' 'L' 'O' in the high bytes is no requirement; any number serves,
  // as long as it changes with the table's layout.
  std::uint32_t version;
  // sizeof the table, header included.
  std::uint32_t size;
};

// Opens `file` from the folder libmylo_tramble.so was loaded from (build
// tree or installed prefix), calls its entry `entry` and returns the table
// it hands out. The library stays loaded for the rest of the process.
// Throws OSError naming the library when it cannot be opened, lacks `entry`,
// returns no table, or its table's version or size differ from `version`
// and `size`.
MYLO_API const InternalLibraryHeader* open_internal_library(std::string_view file, const char* entry,
                                                            std::uint32_t version, std::size_t size);

// The table `Table` of `file` (see above). Each call opens the library
// anew; callers keep the reference in a function-local static.
template <class Table>
const Table& open_internal_table(std::string_view file, const char* entry) {
  static_assert(std::is_standard_layout_v<Table>, "a table starts with its header");
  static_assert(offsetof(Table, header) == 0, "a table starts with its header");
  return *reinterpret_cast<const Table*>(open_internal_library(file, entry, Table::kVersion, sizeof(Table)));
}

// The header a library puts first in its table of type `Table`.
template <class Table>
constexpr InternalLibraryHeader internal_table_header() {
  return {Table::kVersion, static_cast<std::uint32_t>(sizeof(Table))};
}

// The table of a library that holds a program other programs start on
// demand (the sample menu's samples): one function that runs it.
struct ProgramEntry {
  static constexpr std::uint32_t kVersion = 1;
  InternalLibraryHeader header;
  void (*run)();
};

}  // namespace mylo::tramble

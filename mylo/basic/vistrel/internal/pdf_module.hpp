// The PDF renderer of libmylo_vistrel_pdf.so, the library that links Poppler
// and is opened on the first "pdf>" (so a program that opens no PDF maps
// neither Poppler nor what it brings in). Plain functions on an opaque
// document handle: the library links nothing of mylo, and no exception
// leaves it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::vistrel::pdf_module {

// Receives one rendered page: `height` rows of `width` pixels, red-green-blue,
// 8 bits per channel, rows `stride` bytes apart. The pixels live only during
// the call.
using PageSink = void (*)(void* context, const unsigned char* rgb, int width, int height, std::size_t stride);

// Why a document cannot be opened.
enum OpenStatus : int { kOpened = 0, kUnreadable = 1, kLocked = 2 };

struct Ops {
  static constexpr std::uint32_t kVersion = 1;
  tramble::InternalLibraryHeader header;
  // The document in the regular file `path`; null with `*status` set when it
  // cannot be opened.
  void* (*open)(const char* path, int* status);
  void (*close)(void* doc);
  int (*pages)(void* doc);
  // The size in pixels page `index` (from 0) renders to at `dpi` dots per
  // inch, its rotation applied; false when the page cannot be read.
  bool (*page_size)(void* doc, int index, double dpi, std::int64_t* width, std::int64_t* height);
  // Renders page `index` at `dpi` and hands the pixels to `sink`; false
  // (and no call) when the page cannot be rendered.
  bool (*render)(void* doc, int index, double dpi, PageSink sink, void* context);
};

inline constexpr char kLibrary[] = "libmylo_vistrel_pdf.so";
inline constexpr char kEntry[] = "mylo_vistrel_pdf_module";

}  // namespace mylo::vistrel::pdf_module

extern "C" MYLO_API const mylo::vistrel::pdf_module::Ops* mylo_vistrel_pdf_module();

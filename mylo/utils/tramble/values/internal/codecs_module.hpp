// The calls into OpenCV's imgcodecs (image files), kept in a library of their
// own (libmylo_tramble_codecs.so, installed beside libmylo_tramble.so) that
// tramble opens the first time it reads or writes an image file: imgcodecs
// brings in GDAL and about 130 shared objects, which a program that never
// touches an image file should not pay for at start-up.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::tramble::codecs {

// cv::imdecode and cv::imencode, one to one.
struct CodecsModule {
  static constexpr std::uint32_t kVersion = 2;
  InternalLibraryHeader header;
  cv::Mat (*imdecode)(const cv::Mat& buf, int flags);
  bool (*imencode)(const std::string& ext, const cv::Mat& im, std::vector<uchar>& buf);
};

inline constexpr char kCodecsLibrary[] = "libmylo_tramble_codecs.so";
inline constexpr char kCodecsEntry[] = "mylo_tramble_codecs_module";

// The operations, loading the library on first use (once per process, safe
// from any thread). Throws OSError naming the library and the loader's
// message when it cannot be loaded; a later call tries again.
const CodecsModule& codecs_module();

}  // namespace mylo::tramble::codecs

// The library's one exported symbol.
extern "C" MYLO_API const mylo::tramble::codecs::CodecsModule* mylo_tramble_codecs_module();

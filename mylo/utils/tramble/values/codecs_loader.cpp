// Opens libmylo_tramble_codecs.so, the image-file library, on first use.
#include "mylo/utils/tramble/values/internal/codecs_module.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::tramble::codecs {

const CodecsModule& codecs_module() {
  // Thread-safe; when loading throws, the next call tries again.
  static const CodecsModule& module = open_internal_table<CodecsModule>(kCodecsLibrary, kCodecsEntry);
  return module;
}

}  // namespace mylo::tramble::codecs

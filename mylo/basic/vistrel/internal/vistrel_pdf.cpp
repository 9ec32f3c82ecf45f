// Poppler behind plain functions; opened on the first "pdf>" of a viewer.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <memory>
#include <string>

#include "mylo/basic/vistrel/internal/pdf_module.hpp"

namespace mylo::vistrel::pdf_module {
namespace {

// Poppler signals failures by throwing, so every function below catches everything and turns it
// into a plain failure value (null, 0 or false).
poppler::document* as_doc(void* doc) { return static_cast<poppler::document*>(doc); }

// Status starts as kUnreadable, so a null load, a thrown exception and every early return report
// it. Only a loaded, unlocked document sets kOpened and passes ownership to the caller, who frees
// it with close.
void* open(const char* path, int* status) {
  *status = kUnreadable;
  try {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc) return nullptr;
    // A locked document is freed here by the unique_ptr and reported as kLocked.
    if (doc->is_locked()) {
      *status = kLocked;
      return nullptr;
    }
    *status = kOpened;
    return doc.release();
  } catch (...) {
    return nullptr;
  }
}

void close(void* doc) { delete as_doc(doc); }

int pages(void* doc) {
  try {
    return as_doc(doc)->pages();
  } catch (...) {
    return 0;
  }
}

// Poppler's page bitmap: the crop box at `dpi`, each side rounded to the
// nearest pixel, the sides swapped for a quarter-turned page.
bool page_size(void* doc, int index, double dpi, std::int64_t* width, std::int64_t* height) {
  try {
    std::unique_ptr<poppler::page> page(as_doc(doc)->create_page(index));
    if (!page) return false;
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    // Points are 1/72 inch, so a 612 x 792 crop box at 144 dpi gives 1224 x 1584.
    double w = std::abs(box.width()) * dpi / 72.0, h = std::abs(box.height()) * dpi / 72.0;
    // Non-finite or huge sides fail here rather than being cast to int64.
    if (!std::isfinite(w) || !std::isfinite(h) || w > 1e15 || h > 1e15) return false;
    const auto o = page->orientation();
    if (o == poppler::page::landscape || o == poppler::page::seascape) std::swap(w, h);
    *width = static_cast<std::int64_t>(w + 0.5);
    *height = static_cast<std::int64_t>(h + 0.5);
    return true;
  } catch (...) {
    return false;
  }
}

bool render(void* doc, int index, double dpi, PageSink sink, void* context) {
  try {
    std::unique_ptr<poppler::page> page(as_doc(doc)->create_page(index));
    if (!page) return false;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_rgb24);
    poppler::image im = renderer.render_page(page.get(), dpi, dpi);
    // The result is checked to be really 24-bit RGB and non-empty before the sink sees it.
    if (!im.is_valid() || im.format() != poppler::image::format_rgb24 || im.width() <= 0 || im.height() <= 0)
      return false;
    // The bytes belong to `im`, which is destroyed when render returns, so the sink must copy what
    // it keeps. Rows are bytes_per_row apart, which may exceed 3 * width.
    sink(context, reinterpret_cast<const unsigned char*>(im.const_data()), im.width(), im.height(),
         static_cast<std::size_t>(im.bytes_per_row()));
    return true;
  } catch (...) {
    return false;
  }
}

// Poppler reports document errors on stderr; the viewer reports failures
// itself, so they are dropped.
void quiet(const std::string&, void*) {}

}  // namespace
}  // namespace mylo::vistrel::pdf_module

extern "C" const mylo::vistrel::pdf_module::Ops* mylo_vistrel_pdf_module() {
  using namespace mylo::vistrel::pdf_module;
  // The static is initialised once, thread-safely, so the quiet error handler is installed on the
  // first call only.
  static const Ops ops = [] {
    poppler::set_debug_error_function(quiet, nullptr);
    // The functions are listed in the order of Ops' fields, after its header.
    return Ops{mylo::tramble::internal_table_header<Ops>(), open, close, pages, page_size, render};
  }();
  return &ops;
}

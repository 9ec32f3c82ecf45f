// The PDF source: "pdf>" renders a document's pages into the page folder
// "image" beside it and opens that folder in the file viewer.
//
// Poppler lives in libmylo_vistrel_pdf.so (internal/pdf_module.hpp), opened
// on the first "pdf>". The command asks for the document on the window
// thread; the pages are rendered and written by a task of the viewer, so
// the window stays live ("page i/n" is printed as each page is written).
// Every page's size is checked against the image pixel limit before any
// is rendered: a larger page is refused by name and size, and the page
// folder is left as it was. The pages go into a new folder first, which
// takes the place of the old page folder only once every page is written.
#include <errno.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/path_options.hpp"
#include "mylo/basic/vistrel/internal/pdf_module.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/internal/worker_calls.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"
#include "mylo/utils/tramble/values/path.hpp"
#include "mylo/utils/tramble/values/random.hpp"

namespace mylo::vistrel {

namespace {

using internal::kTag;
using internal::print_line;

// Pages are rendered at this resolution.
constexpr double kDpi = 300;

// Poppler's functions; OSError naming the library when it cannot be opened
// (the next call tries again).
const pdf_module::Ops& pdf_renderer() {
  static const pdf_module::Ops& ops =
      tramble::open_internal_table<pdf_module::Ops>(pdf_module::kLibrary, pdf_module::kEntry);
  return ops;
}

// A document opened by the renderer, closed with its owner.
class Document {
 public:
  Document(const pdf_module::Ops& ops, const std::string& file) : ops_(ops) {
    if (!path_isfile(file)) throw OSError(fmt::format("'{}' is not a regular file", file));
    int status = pdf_module::kUnreadable;
    doc_ = ops_.open(file.c_str(), &status);
    if (!doc_) {
      if (status == pdf_module::kLocked) throw ValueError(fmt::format("'{}' is locked by a password", file));
      throw ValueError(fmt::format("'{}' is not a readable PDF document", file));
    }
  }
  ~Document() { ops_.close(doc_); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int pages() const { return ops_.pages(doc_); }

  // Page `j`'s size in pixels at kDpi (width, height).
  std::pair<std::int64_t, std::int64_t> page_size(int j) const {
    std::int64_t w = 0, h = 0;
    if (!ops_.page_size(doc_, j, kDpi, &w, &h))
      throw ValueError(fmt::format("page {} cannot be read", j + 1));
    return {w, h};
  }

  // Page `j` at kDpi, blue-green-red.
  cv::Mat render_bgr(int j) const {
    struct Sink {
      cv::Mat bgr;
      std::exception_ptr error;
    } sink;
    const bool ok = ops_.render(
        doc_, j, kDpi,
        [](void* context, const unsigned char* rgb, int width, int height, std::size_t stride) {
          auto& s = *static_cast<Sink*>(context);
          try {
            const cv::Mat view(height, width, CV_8UC3, const_cast<unsigned char*>(rgb), stride);
            cv::cvtColor(view, s.bgr, cv::COLOR_RGB2BGR);
          } catch (...) {
            s.error = std::current_exception();
          }
        },
        &sink);
    if (sink.error) std::rethrow_exception(sink.error);
    if (!ok || sink.bgr.empty()) throw ValueError(fmt::format("page {} cannot be rendered", j + 1));
    return sink.bgr;
  }

 private:
  const pdf_module::Ops& ops_;
  void* doc_ = nullptr;
};

// A new empty folder in `fold`, named `prefix` and a random number.
std::string make_unique_dir(const std::string& fold, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string p = path_join(fold, fmt::format("{}{:08x}", prefix, random_randint(0, 0xffffffffLL)));
    check_path_text(p);
    if (::mkdir(p.c_str(), 0777) == 0) return p;
    if (errno != EEXIST) throw_os_error(errno, p);
  }
  throw OSError(fmt::format("cannot make a temporary folder in '{}'", fold));
}

// Removes a folder tree, dropping any error (used while undoing).
void remove_quietly(const std::string& p) {
  try {
    tramble::Tramble().rmdir(p);
  } catch (...) {
  }
}

// The page number: at least three digits, never cut.
std::string page_number(int j) { return fmt::format("{:03d}", j); }

// A page above the pixel limit, refused before anything is rendered.
struct PageTooLarge {
  std::string message;
};

// Every page's size against the image pixel limit (0: none).
void check_page_sizes(const Document& doc, const std::string& file) {
  const std::uint64_t limit = image_pixel_limit();
  if (limit == 0) return;
  const int n = doc.pages();
  for (int j = 0; j < n; ++j) {
    const auto [w, h] = doc.page_size(j);
    // Compared by division: the product of two sides may overflow.
    if (w > 0 && h > 0 && static_cast<std::uint64_t>(w) > limit / static_cast<std::uint64_t>(h))
      throw PageTooLarge{
          fmt::format("{} page {}/{} of '{}' is {} x {} pixels at {} dpi, more than the {} "
                      "pixels an image may have: no page rendered",
                      kTag, j + 1, n, file, w, h, kDpi, limit)};
  }
}

// Renders every page of the PDF `file` into the new folder `out` as
// <stem>_<page>.png (blue-green-red in the writer, so the file holds the
// page's colours), printing "page i/n" as each is written; returns the file
// names in page order.
std::vector<std::string> render_pages(const pdf_module::Ops& ops, const std::string& file,
                                      const std::string& stem, const std::string& out) {
  const Document doc(ops, file);
  const int n = doc.pages();
  // A document without pages would leave an empty page folder in the
  // place of the old one.
  if (n <= 0) throw ValueError(fmt::format("'{}' has no pages", file));
  const tramble::Mavren mv;
  std::vector<std::string> names;
  for (int j = 0; j < n; ++j) {
    const cv::Mat bgr = doc.render_bgr(j);
    const std::string name = stem + "_" + page_number(j);
    mv.save_array_v2(bgr, out, name, ".png");
    names.push_back(name + ".png");
    print_line(fmt::format("page {}/{}", j + 1, n));
  }
  return names;
}

// Puts the folder `fresh` in the place of `target` (which may exist): the
// old folder is moved aside first and removed only once `fresh` is in place.
void replace_folder(const std::string& fresh, const std::string& target, const std::string& fold) {
  std::optional<std::string> aside;
  if (path_exists(target)) {
    // rename() puts a folder in the place of an empty one.
    aside = make_unique_dir(fold, ".image-old-");
    if (::rename(target.c_str(), aside->c_str()) != 0) {
      const int err = errno;
      remove_quietly(*aside);
      throw_os_error(err, target);
    }
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (aside) ::rename(aside->c_str(), target.c_str());
    throw_os_error(err, target);
  }
  // The pages are in place; an old folder that cannot be removed stays
  // aside under its hidden name.
  if (aside) remove_quietly(*aside);
}

// The viewer's path section with im_suffixes ["image/*"] and no
// depth_suffixes.
void point_config_at_pages(ViewerState& st) {
  st.config->edit([](tramble::CFG& args_) {
    if (!args_.has("path")) args_.set("path", Value(std::make_shared<tramble::CFG>()));
    internal::remove_path_option(args_, "depth_suffixes");
    internal::path_section(args_)->set("im_suffixes", Value::list({Value("image/*")}));
  });
}

// Renders `file`'s pages into the page folder beside it, then opens that
// folder. Runs as a task of the viewer; fails silently, but for a page
// above the pixel limit, which is named.
void render_document(const std::shared_ptr<ViewerState>& stp, BasGUI* gui, const pdf_module::Ops& ops,
                     const std::string& file, const std::string& fold, const std::string& stem) {
  ViewerState& st = *stp;
  try {
    {
      const Document doc(ops, file);
      check_page_sizes(doc, file);
    }
    const std::string page_dir = path_join(fold, "image");
    if (path_exists(page_dir) && !path_isdir(page_dir))
      throw OSError(fmt::format("'{}' is not a folder", page_dir));
    const std::string fresh = make_unique_dir(fold, ".image-new-");
    std::vector<std::string> names;
    try {
      names = render_pages(ops, file, stem, fresh);
      replace_folder(fresh, page_dir, fold);
    } catch (...) {
      remove_quietly(fresh);
      throw;
    }
    for (const auto& n : names) print_line("image saved at " + path_join(page_dir, n));
    point_config_at_pages(st);
    // The folder opens as from the window: the viewer's own steps (the
    // configuration's propagation, the tab) run there.
    st.window_call([gui, fold] { gui->open_dir_(fold); });
  } catch (const PageTooLarge& e) {
    print_line(e.message);
  } catch (...) {
    // Guarded: stops where it failed, silently.
  }
}

}  // namespace

void BasGUI::open_image_from_pdf() {
  // Not guarded: a renderer that cannot be opened is the command's error.
  const pdf_module::Ops& ops = pdf_renderer();
  try {
    ViewerState& st = *state;
    const tolvin::TkRef tk = *st.tk;
    const tolvin::TclArg types = tolvin::TclArg::list(
        {tolvin::TclArg::list({"pdf files", "*.pdf"}), tolvin::TclArg::list({"all files", "*.*"})});
    const std::string file = tk.call(
        {"tk_getOpenFile", "-initialdir", "data", "-title", "Select a pdf file...", "-filetypes", types});
    if (file.empty()) return;
    auto [fold, base] = path_split(file);
    st.files->set_data_root(fold);
    const std::string stem = replace_all(base, ".pdf", "");
    st.tasks->start(fmt::format("pages of '{}'", file),
                    [st = state, gui = this, &ops, file, folder = fold, stem] {
                      render_document(st, gui, ops, file, folder, stem);
                    });
  } catch (...) {
  }
}

}  // namespace mylo::vistrel

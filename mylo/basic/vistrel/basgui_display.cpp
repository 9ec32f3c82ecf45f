// Display of the viewer: rendering a tab's frame (or the shown detection
// result) with its overlays, the annotation overlay, the region magnifier,
// and placing pictures in the tabs.
//
// Rendering runs on any thread and calls no Tcl: what it reads of the
// window (the annotation controls, the selected tab) comes from the
// display's snapshot. Placing runs its scaling on the calling thread
// and hands the picture to the window thread through the tab's slot.
// Keys, mouse, zoom, region crops and the work space are in
// basgui_interaction.cpp.
#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>  // the read flags only
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mylo/basic/vistrel/basgui.hpp"
#include "mylo/basic/vistrel/internal/viewer_state.hpp"
#include "mylo/basic/vistrel/linemod_helper.hpp"
#include "mylo/utils/brindle/rgbd.hpp"
#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/geometry/maskutils.hpp"
#include "mylo/utils/tramble/geometry/polyutils.hpp"
#include "mylo/utils/tramble/values/arith.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/literal.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo::vistrel {

using tolvin::TclArg;
using tolvin::TkRef;
using tramble::CFG;

namespace {

// Gap in pixels between the pointer and the magnified patch.
constexpr int kRoiGap = 50;

int to_int(std::int64_t v, const char* what) {
  if (v < INT_MIN || v > INT_MAX) throw ValueError(fmt::format("{} {} is out of range", what, v));
  return static_cast<int>(v);
}

// A colour option as a drawing colour: its first three values, truncated
// toward zero, written into channels 0, 1 and 2 in that order (a
// one-channel picture takes the first).
cv::Scalar colour_option(const CFG& args, const char* name) {
  const tramble::DrawColor c = tramble::color_from_value(args.get(name));
  if (c.size() < 3) throw IndexError(fmt::format("the colour option {} needs three values", name));
  return cv::Scalar(std::trunc(c[0]), std::trunc(c[1]), std::trunc(c[2]));
}

int int_option(const CFG& args, const char* name) { return to_int(args.get<std::int64_t>(name), name); }

// A (width, height) option.
cv::Size size_option(const CFG& args, const char* name) {
  const Value v = args.get(name);
  if (!v.is_sequence() || v.size() != 2)
    throw ValueError(fmt::format("the option {} must be a (width, height) pair", name));
  return {to_int(v[0].as_int(), name), to_int(v[1].as_int(), name)};
}

// An option as text: a text as it is, any other value as its plain text.
std::string text_option(const Value& v) { return v.is_str() ? v.as_str() : plain_text(v); }

// The values of the picture's pixel at (x, y), joined by ".".
std::string pixel_text(const cv::Mat& im, int x, int y) {
  const int n = im.channels();
  std::string out;
  auto add = [&](auto value) {
    if (!out.empty()) out += '.';
    out += fmt::format("{}", value);
  };
  for (int k = 0; k < n; ++k) {
    switch (im.depth()) {
      case CV_8U:
        add(static_cast<int>(im.ptr<std::uint8_t>(y)[x * n + k]));
        break;
      case CV_8S:
        add(static_cast<int>(im.ptr<std::int8_t>(y)[x * n + k]));
        break;
      case CV_16U:
        add(im.ptr<std::uint16_t>(y)[x * n + k]);
        break;
      case CV_16S:
        add(im.ptr<std::int16_t>(y)[x * n + k]);
        break;
      case CV_32S:
        add(im.ptr<std::int32_t>(y)[x * n + k]);
        break;
      case CV_32F:
        add(im.ptr<float>(y)[x * n + k]);
        break;
      default:
        add(im.ptr<double>(y)[x * n + k]);
        break;
    }
  }
  return out;
}

bool integer_depth(int depth) {
  return depth == CV_8U || depth == CV_8S || depth == CV_16U || depth == CV_16S || depth == CV_32S;
}

// The sample index of a LineMOD image: its file name without the last
// extension, every "color" taken out, read as literal text.
Value sample_index(const std::string& path) {
  const std::string stem = path_splitext(path_basename(path)).first;
  std::string text;
  const std::string word = "color";
  for (std::size_t i = 0; i < stem.size();) {
    if (stem.compare(i, word.size(), word) == 0) {
      i += word.size();
    } else {
      text += stem[i++];
    }
  }
  std::optional<Value> v = parse_literal(text);
  if (!v) throw ValueError(fmt::format("the sample index '{}' of {} is not literal text", text, path));
  return *v;
}

// The object name of the detector the "LM" view follows: the option
// object_name of the first detector entry's worker.
std::string detector_object_name(const ViewerState& st) {
  auto it =
      std::find_if(st.modules.begin(), st.modules.end(), [](const auto& m) { return m->is_detector(); });
  if (it == st.modules.end()) throw IndexError("the \"LM\" view needs a detector entry: the viewer has none");
  GuiModule& entry = **it;
  std::shared_ptr<ModuleWorker> worker = entry.worker.get();
  if (!worker) throw AttributeError(fmt::format("the detector entry '{}' has no worker", entry.name));
  std::lock_guard lk(entry.worker_mutex);
  if (!worker->args) throw AttributeError(fmt::format("the worker of '{}' has no configuration", entry.name));
  return text_option(worker->args->get("object_name"));
}

// The mask file read now, decoded with its instance colours. The file is
// read at every rendering; when its bytes equal those decoded last time, that
// decoding is used again (decoding dominates a pointer motion's cost).
std::shared_ptr<const DecodedMask> decode_mask(Display& d, const std::string& file) {
  std::string bytes = read_file_bytes(file);
  if (auto last = d.cached_mask(file, bytes)) return last;
  const cv::Mat mask = decode_image_on_demand(bytes, cv::IMREAD_UNCHANGED, ChannelOrder::bgr,
                                              fmt::format("mask file {}", file));
  if (mask.empty()) throw ValueError(fmt::format("the mask file {} cannot be read as an image", file));
  if (mask.channels() != 1 || !integer_depth(mask.depth()))
    throw ValueError(fmt::format("the mask file {} is not one channel of whole numbers", file));
  auto out = std::make_shared<DecodedMask>();
  out->path = file;
  out->mask = mask;
  // Channel order reversed.
  cv::cvtColor(tramble::MaskUtils().inst2rgb(mask), out->colours, cv::COLOR_BGR2RGB);
  out->bytes = std::move(bytes);
  d.set_cached_mask(out);
  return out;
}

// Shows `p` in tab `i` unless a newer picture is shown there (window
// thread).
void show_picture(ViewerState& st, std::size_t i, PendingPicture p) {
  Display& d = *st.display;
  if (i >= d.num_slots() || !d.newer_than_shown(i, p.seq)) return;
  TkRef tk = *st.tk;
  cv::Mat fitted;
  cv::resize(p.im, fitted, p.fitted);
  const std::string photo = d.put_photo(i, tk, fitted);
  tk.call({d.label(i), "configure", "-image", photo, "-text", p.info, "-compound", "top", "-font",
           TclArg::list({"Courier", 18}), "-anchor", "nw"});
  d.set_view_scale(i, p.scale);
}

// The drain job of tab `i`: shows the slot's newest picture, or, when the
// tab showed one less than kMinShowInterval ago, comes back when that time
// is up (meanwhile no other drain is posted and newer pictures replace the
// waiting one).
void drain(ViewerState& st, std::size_t i) {
  Display& d = *st.display;
  if (i < d.num_slots() && !st.drain_command.empty()) {
    const auto wait = d.time_to_next_show(i);
    if (wait > std::chrono::microseconds::zero()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      st.tk->call({"after", static_cast<std::int64_t>(ms), st.drain_command, static_cast<std::int64_t>(i)});
      return;
    }
  }
  if (std::optional<PendingPicture> p = d.take(i)) show_picture(st, i, std::move(*p));
}

// Reads the annotation controls and the selected tab (window thread).
void refresh_choice(ViewerState& st) {
  if (!st.tk || !st.tk->alive()) return;
  const TkRef& tk = *st.tk;
  AnnotationChoice c;
  // Read from Tcl: this runs inside the variables' write traces, possibly
  // before the variables' own copies are brought up to date.
  auto text = [&](const TkVariable& v) { return tk.call({"set", v.name()}); };
  auto flag = [&](const BooleanVar& v) { return BooleanVar::truth(text(v)); };
  c.ann_format = text(*st.ann_format_var);
  c.mask = flag(*st.flag_show_mask_var);
  c.box = flag(*st.flag_show_box_var);
  c.add_im = flag(*st.flag_show_add_im_var);
  c.add_sym = flag(*st.flag_show_add_sym_var);
  c.add_key = flag(*st.flag_show_add_key_var);
  c.add_graph = flag(*st.flag_show_add_graph_var);
  if (st.viewer_parent) {
    const std::string current = st.viewer_parent->call({"index", "current"});
    c.tab = current.empty() ? -1 : std::stoi(current);
  }
  st.display->set_choice(std::move(c));
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------------

void BasGUI::init_display() {
  ViewerState& st = *state;
  std::vector<std::string> labels;
  for (const auto& v : viewers) labels.push_back(v.path());
  st.display->set_labels(std::move(labels));

  TkRef tk = *st.tk;
  std::weak_ptr<ViewerState> weak = state;
  std::string refresh = tk.create_command([weak](const std::vector<std::string>&) {
    if (auto s = weak.lock()) refresh_choice(*s);
    return std::string();
  });
  for (const TkVariable* v : std::initializer_list<const TkVariable*>{
           &*st.ann_format_var, &*st.flag_show_mask_var, &*st.flag_show_box_var, &*st.flag_show_add_im_var,
           &*st.flag_show_add_sym_var, &*st.flag_show_add_key_var, &*st.flag_show_add_graph_var})
    tk.call({"trace", "add", "variable", v->name(), "write", refresh});
  tk.call({"bind", st.viewer_parent->path(), "<<NotebookTabChanged>>", "+" + refresh});
  refresh_choice(st);
  st.drain_command = tk.create_command([weak](const std::vector<std::string>& args) {
    if (auto s = weak.lock(); s && args.size() == 1) drain(*s, std::stoul(args[0]));
    return std::string();
  });
}

// ---- rendering ----------------------------------------------------------------------------

cv::Mat ViewerState::rgbd_disp(const brindle::RGBD& rgbd) {
  // 1. The shown result or the frame in the current display mode.
  const DisplaySnapshot now = display->snapshot();
  const DisplayFlags& flags = now.flags;
  const std::string mode = now.mode();
  cv::Mat picture;
  if (flags.show_detected && now.detected) {
    // A result whose display copy is not made yet shows the frame.
    if (now.detected_disp) picture = now.detected_disp->clone();
  }
  if (picture.empty()) picture = rgbd.disp(mode);

  // 2, 3. Annotation (of the file viewer's own frame only) and magnifier.
  if (flags.show_annotation && display->rgbd(-1).get() == &rgbd)
    picture = show_annotation(std::move(picture));
  if (flags.show_roi) picture = draw_roi(picture, now.mouse_loc);

  // 4, 5. The pointer text.
  const int h = picture.rows, w = picture.cols;
  const auto [xm, ym] = now.mouse_loc;
  if (!rgbd.width || !rgbd.height) throw ValueError("the frame has no size");
  std::string info = fmt::format("Size: {}x{}, Mode: {}\n", *rgbd.width, *rgbd.height, mode);
  if (rgbd.pt_in_im_range(cv::Point2d(xm, ym)))
    info += fmt::format("({}, {}){}\n", xm, ym, rgbd.val_str(cv::Point(xm, ym)));
  if (tramble::Mavren().pt_in_im_range(cv::Point2d(xm, ym), h, w)) info += pixel_text(picture, xm, ym);
  display->set_viewer_info(info);

  // 6. The clicked polygon.
  if (flags.show_click_locs) {
    const auto& locs = now.click_locs;
    if (locs && !locs->empty()) {
      tramble::Poly poly;
      for (const auto& [x, y] : *locs) poly.push_back({x, y});
      picture = tramble::PolyUtils().draw_poly(picture, poly);
    }
  }

  // 7. Measuring: bands through the pointer, then the line from the last
  // click with its length.
  if (flags.measure) {
    std::shared_ptr<CFG> cfg = config->args();
    const int ss = int_option(*cfg, "line_thick");
    const cv::Scalar colour = colour_option(*cfg, "line_color");
    const tramble::Mavren mv;
    const std::int64_t fw = *rgbd.width, fh = *rgbd.height;
    const std::int64_t x0 = mv.truncate<std::int64_t>(xm - floor_div(std::int64_t{ss}, 2), 0, fw);
    const std::int64_t x1 = mv.truncate<std::int64_t>(x0 + ss, 0, fw);
    const std::int64_t y0 = mv.truncate<std::int64_t>(ym - floor_div(std::int64_t{ss}, 2), 0, fh);
    const std::int64_t y1 = mv.truncate<std::int64_t>(y0 + ss, 0, fh);
    const int c0 = static_cast<int>(std::min<std::int64_t>(x0, w)),
              c1 = static_cast<int>(std::min<std::int64_t>(x1, w));
    const int r0 = static_cast<int>(std::min<std::int64_t>(y0, h)),
              r1 = static_cast<int>(std::min<std::int64_t>(y1, h));
    if (c0 < c1) picture.colRange(c0, c1).setTo(colour);
    if (r0 < r1) picture.rowRange(r0, r1).setTo(colour);

    const auto& locs = now.click_locs;
    if (locs && !locs->empty()) {
      const auto [xc, yc] = locs->back();
      cv::line(picture, cv::Point(xc, yc), cv::Point(xm, ym), colour, ss);
      const std::int64_t dx = std::abs(std::int64_t{xm} - xc), dy = std::abs(std::int64_t{ym} - yc);
      const double l = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      const std::string label = fmt::format("dx:{}-dy:{}-l:{:.1f}", dx, dy, l);
      const cv::Point origin(static_cast<int>(floor_div(std::int64_t{xc} + xm, 2)),
                             static_cast<int>(floor_div(std::int64_t{yc} + ym, 2)));
      cv::putText(picture, label, origin, cv::FONT_HERSHEY_COMPLEX, cfg->get<double>("text_scale"),
                  colour_option(*cfg, "text_color"), int_option(*cfg, "text_thick"));
    }
  }
  return picture;
}

// ---- annotation overlay -------------------------------------------------------------------

cv::Mat ViewerState::show_annotation(cv::Mat picture) {
  Display& d = *display;
  std::shared_ptr<const AnnotationChoice> choice = d.choice();
  // The window thread asks the notebook itself: a selection it has just
  // made may not have reached the snapshot yet.
  const int tab = tk && tk->alive() && tk->on_window_thread() ? get_current_tab_ind() : choice->tab;
  if (tab != num_viewer - 1) return picture;

  if (choice->ann_format == "CT") {
    std::optional<std::string> root;
    std::optional<std::vector<std::string>> paths;
    {
      const FileBrowser::Snapshot shown = files->snapshot();
      root = shown.data_root;
      paths = shown.rgbd_path;
    }
    if (!root)
      throw AttributeError(
          "the annotation view reads the 'instances' folder of an open image folder, and none is open: "
          "open a folder first (\"dir\", \"root>\" or \"cfg>\")");
    const std::string folder = path_join(*root, "instances");
    if (!path_exists(folder)) {
      fmt::print("{} does not exists ...\n", folder);
      std::fflush(stdout);
      return picture;
    }
    if (!paths) throw AttributeError("'BasGUI' object has no attribute 'rgbd_path'");
    if (paths->empty()) throw IndexError("the file viewer's frame has no image path");
    const std::string file = path_join(folder, path_basename(paths->front()));
    if (!path_exists(file)) {
      fmt::print("{} does not exists ...\n", file);
      std::fflush(stdout);
      return picture;
    }
    if (!path_isfile(file)) throw ValueError(fmt::format("the mask {} is not a regular file", file));
    const std::shared_ptr<const DecodedMask> decoded = decode_mask(d, file);
    const cv::Mat& mask = decoded->mask;
    const cv::Mat& colours = decoded->colours;
    const tramble::MaskUtils masks;
    if (choice->mask && choice->add_im) {
      masks.tint_labelled(picture, colours, mask);
    } else if (choice->mask) {
      picture = colours.clone();  // the boxes are drawn on it
    }
    if (choice->box) {
      std::shared_ptr<CFG> cfg = config->args();
      const double scale = cfg->get<double>("text_scale");
      const cv::Scalar text_colour = colour_option(*cfg, "text_color");
      const int text_thick = int_option(*cfg, "text_thick");
      const cv::Scalar line_colour = colour_option(*cfg, "line_color");
      const int line_thick = int_option(*cfg, "line_thick");
      const auto found = masks.inst2boxes(mask);
      for (std::size_t k = 0; k < found.boxes.size(); ++k) {
        const auto& [left, top, right, bottom] = found.boxes[k];
        const int l = to_int(left, "box"), t = to_int(top, "box");
        cv::putText(picture, fmt::format("cls:{}_id:{}", found.cls_ids[k], found.inst_ids[k]),
                    cv::Point(l, t - 5), cv::FONT_HERSHEY_COMPLEX, scale, text_colour, text_thick);
        cv::rectangle(picture, cv::Point(l, t), cv::Point(to_int(right, "box"), to_int(bottom, "box")),
                      line_colour, line_thick);
      }
    }
    return picture.clone();
  }

  if (choice->ann_format == "LM") {
    const std::string object_name = detector_object_name(*this);
    const std::string root_dir = text_option(config->args()->get("root_dir"));
    const std::optional<std::vector<std::string>> paths = files->rgbd_path();
    return d.with_linemoder([&](std::shared_ptr<LineModHelper>& slot) {
      std::shared_ptr<LineModHelper> helper = slot;
      if (!helper || helper->object_name() != object_name) {
        LineModFactory factory = linemod_factory();
        if (!factory)
          throw Error(
              "the \"LM\" view has no LineMOD helper: the program registers one with "
              "vistrel::set_linemod_factory before it builds the viewer");
        helper = factory(root_dir, object_name);
        if (!helper) throw ValueError("the LineMOD helper factory returned no helper");
        slot = helper;
      }
      if (!paths) throw AttributeError("'BasGUI' object has no attribute 'rgbd_path'");
      if (paths->empty()) throw IndexError("the file viewer's frame has no image path");
      const Value index = sample_index(paths->front());
      if (choice->box) picture = helper->visualize_pose(picture, index);
      if (choice->add_sym) picture = helper->visualize_symmetry(picture, index);
      if (choice->add_key) picture = helper->visualize_keypoints(picture, index);
      if (choice->add_graph) picture = helper->visual_graph(picture, index);
      return picture;
    });
  }
  return picture;
}

// ---- region magnifier ---------------------------------------------------------------------

cv::Mat ViewerState::draw_roi(const cv::Mat& im, std::optional<std::array<int, 2>> pt) {
  const auto [x, y] = pt.value_or(display->mouse_loc());
  const int H = im.rows, W = im.cols;
  const tramble::Mavren mv;
  if (!mv.pt_in_im_range(cv::Point2d(x, y), H, W)) return im;

  std::shared_ptr<CFG> cfg = config->args();
  const cv::Size pad = size_option(*cfg, "pad_size");
  const cv::Size shown = size_option(*cfg, "roi_disp_size");
  cv::Mat out = im.clone();
  const cv::Mat patch = mv.crop_array_patch(out, cv::Point(x, y), pad);
  cv::Mat big;
  cv::resize(patch, big, shown, 0, 0, cv::INTER_CUBIC);
  const int hr = shown.height, wr = shown.width;
  cv::drawMarker(big, cv::Point(wr / 2, hr / 2), colour_option(*cfg, "marker_color"), cv::MARKER_CROSS,
                 int_option(*cfg, "marker_size"), int_option(*cfg, "marker_thick"));

  int bottom = y + kRoiGap + hr;
  if (bottom >= H) bottom = y - kRoiGap;
  int right = x + kRoiGap + wr;
  if (right >= W) right = x - kRoiGap;
  // A patch that fits on neither side is clipped to the picture.
  const int top = bottom - hr, left = right - wr;
  const int r0 = std::max(top, 0), r1 = std::min(bottom, H);
  const int c0 = std::max(left, 0), c1 = std::min(right, W);
  if (r0 < r1 && c0 < c1)
    big(cv::Rect(c0 - left, r0 - top, c1 - c0, r1 - r0)).copyTo(out(cv::Rect(c0, r0, c1 - c0, r1 - r0)));
  return out;
}

// ---- placement and results ----------------------------------------------------------------

void ViewerState::update_im_viewer(std::optional<cv::Mat> im, int viewer_ind) {
  place_picture(std::move(im), viewer_ind, std::nullopt);
}

void ViewerState::show_result(cv::Mat im, int viewer_ind, const brindle::RGBD& frame, const std::string& mode,
                              bool constant) {
  const std::string caption = frame.width && frame.height
                                  ? fmt::format("Size: {}x{}, Mode: {}\n", *frame.width, *frame.height, mode)
                                  : fmt::format("Size: {}x{}, Mode: {}\n", im.cols, im.rows, mode);
  place_picture(std::move(im), viewer_ind, caption, constant);
}

void ViewerState::place_picture(std::optional<cv::Mat> im, int viewer_ind, std::optional<std::string> caption,
                                bool constant) {
  Display& d = *display;
  const std::size_t i = d.tab_index(viewer_ind);

  cv::Mat picture;
  if (im) {
    picture = std::move(*im);
  } else {
    std::shared_ptr<brindle::RGBD> frame = d.rgbd(static_cast<int>(i));
    if (!frame) throw ValueError(fmt::format("viewer tab {} has no frame to show", viewer_ind));
    picture = rgbd_disp(*frame);
  }
  if (picture.empty()) throw ValueError("cannot show an empty picture");
  if (picture.dims != 2 || picture.depth() != CV_8U ||
      (picture.channels() != 1 && picture.channels() != 3 && picture.channels() != 4))
    throw TypeError(
        fmt::format("a viewer tab shows 8-bit pictures of 1 or 3 channels, not {} channels of type {}",
                    picture.channels(), picture.depth()));

  const auto [W, H] = d.im_disp_scale();
  const cv::Size out = tramble::Mavren().fix_resize_scale(picture.size(), cv::Size(W, H));
  const std::array<double, 2> scale{static_cast<double>(out.width) / picture.cols,
                                    static_cast<double>(out.height) / picture.rows};
  std::string info;
  if (caption) {
    info = std::move(*caption);
  } else {
    info = d.viewer_info().value_or("");
  }

  if (!tk) return;  // no window to show it in
  if (tk->on_window_thread()) {
    const std::uint64_t seq = d.next_seq(i);
    show_picture(*this, i, PendingPicture{std::move(picture), out, std::move(info), scale, seq});
    return;
  }
  // The caller may change its array once this returns: unless this holds
  // its only reference or nobody changes it, the picture waits as a copy of
  // its own.
  if (!constant && (!picture.u || picture.u->refcount > 1)) picture = picture.clone();
  if (d.hand_over(i, PendingPicture{std::move(picture), out, std::move(info), scale, 0})) {
    std::weak_ptr<ViewerState> weak = weak_from_this();
    const bool queued = tk->post([weak, i] {
      if (auto st = weak.lock()) drain(*st, i);
    });
    // The window is gone: nothing will show the picture.
    if (!queued) d.drop(i);
  }
}

void ViewerState::show_detected(const std::shared_ptr<brindle::RGBD>&, const std::string&) {
  display->show_detected();
}

}  // namespace mylo::vistrel

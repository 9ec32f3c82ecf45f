// RGBDFrame<Derived>: the RGB-D frame that both frame modules offer as their
// class RGBD (mylo::duskel::RGBD, mylo::brindle::RGBD).
//
// One colour image and one depth map of the same scene, kept at the same size
// pixel for pixel, with a work space (the region processing looks at),
// optional background images, a depth window and the settings of the depth
// repair that runs whenever depth is set. Either image may be missing.
//
// The code is written once, as this template, and compiled into each module
// by an explicit instantiation (internal/rgbd_frame.hpp holds the
// definitions); each module exports its instantiation, and nothing else of
// the frame code. Derived is the module's own RGBD: operations that build
// new frames build Derived frames. Where one operation calls another (the
// constructor calls the setters, set_depth calls set_workspace and
// crop_depth, ...) it calls the frame's own: a module adds operations but
// replaces none. The overridable hooks are the virtual members of
// BasDataObj (has, get, set, todict, fromdict, clone, deepcopy).
//
// Frames are handled through std::shared_ptr (RGBD::create, or
// std::make_shared<RGBD>(args)). A frame owns its images: arrays handed in are
// copied, and every view returns a new array, except array() with colour
// only, which returns the frame's own colour image.
//
// Boxes are (left, top, right, bottom) and select rows top .. bottom - 1 and
// columns left .. right - 1. Wherever a frame cuts, fills or filters a box,
// the box is first clipped to the image, so nothing reads or writes outside it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mylo/utils/tramble/arrays/mavren.hpp"
#include "mylo/utils/tramble/geometry/workspace.hpp"
#include "mylo/utils/tramble/values/basdataobj.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::frame_common {

// Arguments of the frame constructor, by name:
// RGBD::create({.rgb = im, .depth = d, .depth_min = 400}).
struct RGBDArgs {
  std::optional<cv::Mat> rgb{};                   // H x W x 3, 8-bit, red-green-blue
  std::optional<cv::Mat> depth{};                 // H x W, one channel, raw counts
  std::optional<std::string> rgb_path{};          // colour image file (wins over rgb)
  std::optional<std::string> depth_path{};        // depth image file (wins over depth)
  std::optional<tramble::WorkSpace> workspace{};  // copied, then fitted to the image
  std::optional<double> depth_inpaint_rad{};
  std::optional<cv::Mat> rgb_bg{};
  std::optional<cv::Mat> depth_bg{};
  double depth_unit = 1;
  double depth_min = 300;
  double depth_max = 1200;
  std::optional<std::int64_t> depth_denoise_ksize{};
};

// Coordinates of a box, each optional: crop_depth({.left = 10, ...}).
struct BoxArgs {
  std::optional<std::int64_t> left{}, top{}, right{}, bottom{};
};

template <class Derived>
class MYLO_API RGBDFrame : public tramble::BasDataObj {
 public:
  // ---- fields, in attribute order ---------------------------------------------
  // Radius (pixels) of the hole filling set_depth runs inside the work space;
  // absent: none.
  std::optional<double> depth_inpaint_rad;
  // Aperture of the median filter set_depth runs inside the work space after
  // the hole filling; absent: none.
  std::optional<std::int64_t> depth_denoise_ksize;
  bool hasRgb = false;
  bool hasDepth = false;
  // Columns and rows: of the colour image when there is one, else of the
  // depth map; absent until an image is set.
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<cv::Mat> depth;     // H x W raw counts (16-bit for sensors), 0 = no data
  std::optional<cv::Mat> rgb;       // H x W x 3, 8-bit, red-green-blue
  std::optional<cv::Mat> depth_bg;  // background depth, at the size when stored
  std::optional<cv::Mat> rgb_bg;    // background colour, at the size when stored
  double depth_unit = 1;            // millimetres per depth count
  // Shared with whoever stored it by change_workspace or by name; the
  // constructor stores a copy of its own. Null: absent.
  std::shared_ptr<tramble::WorkSpace> workspace;
  double depth_min = 300;  // the depth window, raw counts
  double depth_max = 1200;
  // A background has been stored (set_bg_rgb / set_bg_depth); never reset.
  bool has_bg = false;

  // ---- construction -------------------------------------------------------------
  // A new frame: the fields from `args`, then set_rgb, set_depth, set_bg_rgb
  // and set_bg_depth of Derived, in this order.
  static std::shared_ptr<Derived> create(const RGBDArgs& args = {}) {
    return std::make_shared<Derived>(args);
  }

  // Without a work space: a new one with points `pts` (absent: the image's
  // corners) and box (0, 0, width, height). With one: WorkSpace::correct_ws
  // to (width, height); `pts` is not used. ValueError without a size.
  void set_workspace(std::optional<tramble::Poly> pts = std::nullopt);
  // Stores `ws` itself (shared with the caller) and corrects it to (width,
  // height), which changes the caller's object too. ValueError, with the
  // frame unchanged, for a null work space or a frame without a size.
  void change_workspace(std::shared_ptr<tramble::WorkSpace> ws);
  // With colour and depth of different sizes: the depth map is resized to
  // (width, height) with cubic interpolation, keeping its element type.
  void fix_depth_size();

  // With `only_copy`: every key becomes the field or attribute of that name,
  // holding the value itself. Otherwise a frame dictionary: "rgb", "depth",
  // "bg_rgb" and "bg_depth", each when present, go to set_rgb, set_depth,
  // set_bg_rgb and set_bg_depth in this order (a none value under "rgb" or
  // "depth" removes that image). AssertionError (no message) when neither
  // "rgb" nor "depth" is a key; TypeError for a value that is neither an
  // array nor none; ValueError for an array of the wrong form. These checks
  // come before any change.
  void fromdict(const Value& data_dict, bool only_copy);
  void fromdict(const Value& data_dict) override { fromdict(data_dict, false); }

  // ---- content: images, backgrounds and the depth crop -----------------------
  // An image file wins over an array given with it. A path that names no
  // image (none, a folder, a file that is not an image) contributes nothing.
  // Arrays are checked before anything changes: colour must be H x W x 3
  // 8-bit and depth one channel (ValueError otherwise; also for an image file
  // that cannot be decoded or a depth file with several channels).

  // Stores a copy of `im` (or the file, converted to red-green-blue), takes
  // the size from it, then set_workspace() and fix_depth_size(). Neither
  // given: removes the colour image (size and work space stay) and returns 0.
  std::optional<int> set_rgb(std::optional<cv::Mat> im = std::nullopt,
                             std::optional<std::string> path = std::nullopt);
  // Stores a copy of `im` (or the file, read unchanged), takes the size (from
  // the colour image when there is one), runs set_workspace() and
  // fix_depth_size(), then inside the work-space box fills the holes
  // (depth_inpaint_rad) and median-filters (depth_denoise_ksize). Neither
  // given: removes the depth map and returns 0. The median filter takes
  // apertures 3 and 5 only for depth that is not 8-bit: larger ones, and
  // repair settings the depth's element type cannot take, fail with
  // ValueError before anything changes.
  std::optional<int> set_depth(std::optional<cv::Mat> im = std::nullopt,
                               std::optional<std::string> path = std::nullopt);
  // Store the image (a file wins) resized to (width, height) with cubic
  // interpolation, and set has_bg. Neither given: nothing changes. ValueError
  // on a frame without a size.
  void set_bg_rgb(std::optional<cv::Mat> im = std::nullopt, std::optional<std::string> path = std::nullopt);
  void set_bg_depth(std::optional<cv::Mat> im = std::nullopt, std::optional<std::string> path = std::nullopt);
  // A copy of the depth box; absent without depth. With all four coordinates
  // given they are clamped with cx and cy; otherwise the box is the work
  // space's (ValueError without one). The box is clipped to the image; a
  // box with right <= left or bottom <= top gives an empty array.
  std::optional<cv::Mat> crop_depth(const BoxArgs& box = {}) const;

  // ---- views and pixel values ---------------------------------------------------
  // New arrays. ValueError when the image they need is missing.
  cv::Mat copy_rgb() const;
  cv::Mat bgr() const;   // channels blue, green, red
  cv::Mat gray() const;  // COLOR_RGB2GRAY
  cv::Mat copy_depth() const;
  cv::Mat depth_color() const;  // depth on three equal channels, its element type kept
  // The depth window mapped onto 5 .. 250, truncated toward zero, exactly as
  // Mavren::reval with (depth_min, depth_max, 5, 250) and "uint8"; 16-bit
  // depth goes through a table of all 65536 values.
  cv::Mat depth_U8() const;

  // x clamped to 0 .. width (inclusive), y to 0 .. height. ValueError
  // without a size.
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>)T cx(T x) const {
    return clamp_to(x, require_size().first);
  }
  template <class T>
  requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>)T cy(T y) const {
    return clamp_to(y, require_size().second);
  }
  // The tuple of values at pt = (x, y), row y, column x: red, green, blue
  // when the frame has colour, then the depth when it has depth; element
  // types kept (integers as int, floating point as float). IndexError for a
  // point outside the frame.
  Value val(cv::Point pt) const;
  // Those values as decimal texts joined by "." ("255.128.0.734").
  std::string val_str(cv::Point pt) const;
  // w2 <= x < width - w2 and h2 <= y < height - h2 with w2 =
  // floor(pad width / 2) + 1, h2 = floor(pad height / 2) + 1.
  bool pt_in_im_range(cv::Point2d pt, cv::Size2d pad_size = {0, 0}) const;

  // ---- depth repair and analysis --------------------------------------------------
  // 8-bit mask, 255 where `depth_map` (absent: the frame's depth) is 0.
  cv::Mat invalid_depth_mask(const std::optional<cv::Mat>& depth_map = std::nullopt) const;
  // OpenCV inpaint (Telea, radius `rad`) of `depth_map` (absent: the
  // frame's depth) over its zero pixels; same size and element type.
  cv::Mat inpaint_depth(double rad, const std::optional<cv::Mat>& depth_map = std::nullopt) const;
  // 255 where |depth - depth_bg| >= bg_depth_diff_thres (in 64-bit floats).
  cv::Mat get_fg_mask(double bg_depth_diff_thres = 20) const;
  // 1 where Canny (100, 200) finds an edge in any colour channel, else 0.
  cv::Mat get_rgb_edges() const;
  // Canny (100, 200) of the work-space depth mapped to 8 bits with
  // Mavren::reval(depth_scale_params): the box's size, 0 or 255.
  cv::Mat get_crop_depth_edges(const tramble::Mavren::ScaleParams& depth_scale_params) const;
  // Histogram of the work-space depth over the depth window in
  // depth_max - depth_min + 1 equal bins (bin i: the depth depth_min + i for
  // whole numbers): a 1 x n row, densities (CV_64F; all 0 when no value lies
  // in the window) or counts (CV_32S). ValueError when the window does not
  // give a whole, positive number of bins.
  cv::Mat depth_hist(bool normed = true) const;

  // ---- stacked array --------------------------------------------------------------
  // 8-bit channels of the frame, colour first: colour only -> the frame's own
  // rgb (shared); depth only -> depth_U8 on three channels, or with
  // depth2norm the normal map (Mavren::get_mat_normal_map_U8); both -> rgb
  // joined with depth_U8 (4 channels) or with the normal map (6 channels);
  // neither -> absent.
  std::optional<cv::Mat> array(bool get_rgb = true, bool get_depth = true, bool depth2norm = false) const;

  // ---- geometry the two modules share: crops, padding, patch arrays, resize, grid
  // Frames that an operation returns are Derived frames made with create();
  // "this same frame" is std::static_pointer_cast<Derived>(shared_from_this()).
  // A new frame carries the source's depth window and nothing else of its
  // settings (depth_unit 1, no depth repair, no backgrounds unless said
  // otherwise), owns its images and has the full-image work space of its
  // own size: the source's work space is not carried over.

  // Border widths (absent: all four from get_diag_pad_params) and fill values
  // of pad: pad({.left = 10, .top = 0, .right = 0, .bottom = 5, .rgb_val = {255, 255, 255}}).
  struct PadArgs {
    std::optional<std::int64_t> left{}, top{}, right{}, bottom{};
    std::array<double, 3> rgb_val{0, 0, 0};  // red, green, blue
    double depth_val = 0;                    // raw counts
  };
  // A size as (rows, columns): the order resize and crop_patch_array take.
  using HeightWidth = std::array<std::int64_t, 2>;
  // A line segment: two points (x, y).
  using Segment = std::array<tramble::Point, 2>;
  // (ver_line, hor_line) of workspace_grid.
  using WorkspaceGrid = std::pair<std::vector<Segment>, std::vector<Segment>>;

  // A new frame of the box's part of the colour image and the depth map.
  // The box: with all four coordinates given, each clamped with cx / cy;
  // with any absent, the work space's bbox (ValueError without a work
  // space), clipped to the image. right <= left or bottom <= top gives
  // images of no columns or no rows.
  std::shared_ptr<Derived> crop(const BoxArgs& box = {}) const;
  // A copy of the colour image's box (chosen as by crop); with `pad_val`
  // (red, green, blue) the full-size colour image painted pad_val outside the
  // box. Absent when the frame has no colour image, before anything else.
  std::optional<cv::Mat> crop_rgb(const BoxArgs& box = {},
                                  std::optional<std::array<std::uint8_t, 3>> pad_val = std::nullopt) const;
  // The work-space box (its left, top, right and bottom, clipped to the
  // image) of gray(). ValueError without colour or a work space.
  cv::Mat crop_gray() const;
  // crop of the pad_size (width, height) window around `center` (x, y):
  // left = max(0, x - wp // 2), right = min(left + wp, width), rows alike;
  // the window slides inwards at the left and top and is cut short at the
  // right and bottom. ValueError without a size.
  std::shared_ptr<Derived> crop_patch(cv::Point center, cv::Size pad_size) const;

  // (left, top, right, bottom, length): length = the whole part of the
  // diagonal sqrt(height² + width²), top = (length - height) // 2, bottom =
  // length - height - top, left and right alike; borders that make the frame
  // a length x length square. ValueError without a size.
  std::array<std::int64_t, 5> get_diag_pad_params() const;
  // A new frame whose images are this frame's with constant borders
  // (OpenCV copyMakeBorder): rgb_val in the colour image, depth_val in the
  // depth map, element types kept. ValueError for a negative width.
  std::shared_ptr<Derived> pad(const PadArgs& args = {}) const;

  // The stacked array (as array(get_rgb, get_depth, depth2norm)) of the
  // crop_patch frame resized to `dsize` (rows, columns). Without dsize the
  // patch is resized to its nominal size (pad_size.height,
  // pad_size.width), so a patch cut short at a border is stretched. Absent
  // when neither colour nor depth is selected.
  std::optional<cv::Mat> crop_patch_array(cv::Point center, cv::Size pad_size,
                                          std::optional<HeightWidth> dsize = std::nullopt,
                                          bool get_rgb = true, bool get_depth = true,
                                          bool depth2norm = false) const;
  // (2r + 1)² windows of dsize (width, height; absent: pad_size) around the
  // centre and its neighbours within r pixels, cut from the frame scaled by
  // (dsize.width / pad_size.width, dsize.height / pad_size.height), in
  // row-major order of the offsets (dx, dy) from (-r, -r) to (r, r); each
  // window as crop_patch places its box, and each array laid out as array()
  // does (the depth view or normals taken at the frame's size, then
  // scaled). Absent when `center` is not pt_in_im_range with the pad size
  // (wp + r, hp + r), or when neither colour nor depth is selected; a
  // negative r gives no windows. Every array is a copy of its own.
  // ZeroDivisionError for a zero pad width or height.
  std::optional<std::vector<cv::Mat>> get_nb_arrays(cv::Point center, cv::Size pad_size,
                                                    std::optional<cv::Size> dsize = std::nullopt,
                                                    bool get_rgb = true, bool get_depth = true, int r = 3,
                                                    bool depth2norm = false) const;

  // This same frame when `size` (rows, columns) is (height, width); else a
  // new frame whose colour image and depth map are resized to it (cubic,
  // depth in raw counts) and whose backgrounds are this frame's, fitted by
  // set_bg_rgb / set_bg_depth. ValueError for counts OpenCV refuses.
  std::shared_ptr<Derived> resize(HeightWidth size);
  // Lines of a px x py grid over the work-space box, partitions = (px, py):
  // x positions left + k * ceil(width / px) for k < px, then right; y
  // positions likewise; a vertical segment (x, top)-(x, bottom) per x and a
  // horizontal one (left, y)-(right, y) per y. Interior positions are not
  // clipped to the box. ZeroDivisionError for a count of 0, ValueError for a
  // negative count or a frame without a work space.
  WorkspaceGrid workspace_grid(std::array<std::int64_t, 2> partitions = {5, 5}) const;

 protected:
  // The frame turned by `angle` degrees about the centre of its pixel grid
  // (counter-clockwise positive, cubic, shape and element types kept; see
  // mylo::rotate_array); pixels whose source lies outside take rgb_val in
  // every colour channel and depth_val in the depth map. A zero angle gives
  // this same frame. No backgrounds are handed on. Each module's rotate
  // offers it with the fill values its rotate takes.
  std::shared_ptr<Derived> rotate_filled(double angle, double rgb_val, double depth_val);
  // The box the crops cut, before clipping to an image: with all four
  // coordinates given, each clamped with cx / cy; else the work space's
  // bbox (ValueError without a work space).
  tramble::Box crop_box(const BoxArgs& box) const;
  // A new empty frame with this frame's depth window.
  std::shared_ptr<Derived> empty_like() const;
  // This frame's own shared_ptr. ValueError when no std::shared_ptr holds it.
  std::shared_ptr<Derived> same_frame();

 public:
  // ---- attributes by name ---------------------------------------------------------
  // The fields above are visible by name; set() converts to the field's type
  // (TypeError when it cannot) and shares arrays and work spaces. todict()
  // lists the fields in attribute order, then attributes added by name.
  std::string class_name() const override { return "RGBD"; }
  std::shared_ptr<tramble::BasDataObj> clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
  std::shared_ptr<tramble::BasDataObj> deepcopy(DeepCopyMemo& memo) const override;
  using BasDataObj::get;
  bool has(std::string_view name) const override;
  Value get(std::string_view name) const override;
  void set(std::string_view name, Value value) override;
  Value todict() const override;

 protected:
  RGBDFrame() = default;
  RGBDFrame(const RGBDFrame&) = default;
  RGBDFrame& operator=(const RGBDFrame&) = default;

  // The constructor's steps; Derived's constructor runs them.
  void build(const RGBDArgs& args);

  // The frame's images and size; ValueError when missing.
  const cv::Mat& require_rgb() const;
  const cv::Mat& require_depth() const;
  std::pair<std::int64_t, std::int64_t> require_size() const;  // (width, height)
  // The work-space box clipped to `m`; ValueError without a work space.
  cv::Rect workspace_rect(const cv::Mat& m) const;

 private:
  // min(max(v, 0), hi); NaN stays NaN.
  template <class T>
  static T clamp_to(T v, std::int64_t hi) {
    if constexpr (std::is_integral_v<T>) {
      if (std::cmp_less(v, 0)) return T(0);
      if (std::cmp_greater(v, hi)) return static_cast<T>(hi);
    } else {
      if (v < T(0)) return T(0);
      if (v > static_cast<T>(hi)) return static_cast<T>(hi);
    }
    return v;
  }
  // Runs `change` (a setter's body); when it throws, the images, size, flags
  // and work space (its content too, for a shared one) are put back, so a
  // setter that fails leaves the frame as it was.
  template <class F>
  decltype(auto) all_or_nothing(F&& change);
};

}  // namespace mylo::frame_common

// Tramble: stateless helpers for configuration values and files, files and
// paths, time strings, the console, image windows, video writers, key and
// class tables, colours, points, boxes and resizing. A caller makes a
// throwaway instance and calls one operation: Tramble().isexists(path).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace cv {
class VideoWriter;
}

namespace mylo::tramble {

// A drawing colour: three channels in blue-green-red order.
using Color = std::array<std::int64_t, 3>;

class MYLO_API Tramble {
 public:
  virtual ~Tramble() = default;

  // ---- configuration value rule -------------------------------------------
  // Types one option's text: literal text becomes its value, anything else
  // stays as it is; list and tuple elements are typed again, "None" -> none.
  // Never fails.
  Value get_value_from_express(const Value& express) const;

  // ---- configuration files ------------------------------------------------
  // These work on configuration files directly. A file that does not exist
  // or cannot be opened reads as a file without sections; text the INI
  // reader rejects throws its ValueError before anything is written. The
  // three rewriting tools read option names folded to lower case and write
  // the rewrite form (no comments; "name = raw text" lines; an empty line
  // after each section), each file written whole. For them only a file that
  // does not exist reads as empty: one that exists but cannot be read (no
  // permission, a folder, a FIFO) throws the file system's error and nothing
  // is written. The others keep names as written.

  // Sets option `option` (folded to lower case) of section `section` to the
  // plain text of `new_value` and rewrites the file in place. KeyError naming
  // the section when the file lacks it; the file is then left untouched.
  void replace_confile_value(const std::string& cfg_path, const std::string& section,
                             const std::string& option, const Value& new_value) const;
  // Writes the file to `out_path` without the named sections (names the file
  // lacks are ignored). `out_path` may be `cfg_path`.
  void remove_confile_section(const std::string& cfg_path, const std::vector<std::string>& sections,
                              const std::string& out_path) const;
  // Writes the file to `out_path` with only the named sections.
  void select_confile_section(const std::string& cfg_path, const std::vector<std::string>& sections,
                              const std::string& out_path) const;
  // The raw text of one option (names compared exactly), or none.
  std::optional<std::string> confile2singleValue(const std::string& cfg_path, const std::string& section,
                                                 const std::string& option) const;
  // "name = raw text" and two line feeds per option of the sections taken, in
  // file order; no section headers.
  std::string cfgfile2text(const std::string& cfg_path,
                           const std::optional<std::vector<std::string>>& sections = std::nullopt,
                           const std::optional<std::vector<std::string>>& excepts = std::nullopt) const;
  // A new plain attribute object with every option of every section, typed by
  // the configuration value rule (a later section's option replaces an
  // earlier one of the same name).
  std::shared_ptr<BasDataObj> get_cfg_from_file(const std::string& cfg_path) const;

  // ---- key-command and class-key tables ----------------------------------
  // Keys by position: "1".."9", then the letters of key_base_list; 34 keys in
  // all, IndexError from position 34 on.
  //
  // Key-command table: a new dict key -> command, in list order. Prints the
  // menu line "<key>: \t <command>" per entry as it goes.
  Value get_command_keys(const std::vector<std::string>& commands) const;
  // Replaces every command equal to `prev` by `lat`, in place; returns
  // cmd_dict itself.
  Value change_cmd_dict(const Value& cmd_dict, const Value& prev, const Value& lat) const;
  // Class-key table: a new dict key -> {"cls": name, "color": (b, g, r)} per
  // class in order (colour get_color(k)), then "0" -> {"cls": None,
  // "color": (0, 0, 0)}. Prints nothing.
  Value get_key_dict(const std::vector<std::string>& classes) const;
  // Same as get_key_dict.
  Value cls2colordict(const std::vector<std::string>& classes) const;

  // ---- drawing colours ----------------------------------------------------
  // Colour number n: the base colours for n < 6, a random blend of two
  // different base colours from 6 on. `scale` multiplies the channels before
  // they are truncated to the integer element type `dtype` ("uint8",
  // "int8", "uint16", "int16", "uint32", "int32"); other types than "uint8"
  // are then stretched to their range (255 -> the type's largest value).
  // ValueError for a float, bool or 64-bit type, TypeError for an unknown
  // type name, IndexError for a negative n.
  Color get_color(std::int64_t n, std::string_view dtype = "uint8", double scale = 1) const;
  // get_color(i, dtype) for i = 0 .. n - 1; empty for n <= 0.
  std::vector<Color> get_color_list(std::int64_t n, std::string_view dtype = "uint8") const;

  // ---- files, paths and time strings --------------------------------------
  // True when a file or folder exists at `path`; none gives false. Never
  // fails, prints nothing.
  bool isexists(const std::optional<std::string>& path) const;
  // As isexists, but prints "<path> does not exist" for a missing path.
  bool is_exist(const std::optional<std::string>& filepath) const;
  // True when `path` names an existing file whose leading bytes make it an
  // image (image_kind); none, folders and missing paths give false. Fails
  // with the file system's error when the file cannot be read.
  bool isimpath(const std::optional<std::string>& path) const;
  // The whole UTF-8 text of the file, line ends as they are. ValueError for
  // bytes that are not UTF-8.
  std::string read_txt_file(const std::string& filepath) const;
  // Every record of the comma-separated file (fields may be quoted with
  // double quotes; "" inside quotes is one quote), in file order, as texts.
  std::vector<std::vector<std::string>> read_csv(const std::string& path) const;
  // Removes the folder at `path` with everything below it; nothing there:
  // does nothing. OSError for a file or a tree that cannot be removed.
  void rmdir(const std::string& path) const;
  // Opens a folder in the desktop file manager ("nautilus <path>", waited
  // for, exit status ignored); anything else prints "<path> is not dir".
  void open_dir(const std::string& path) const;
  // Local time of the call formatted by strftime, with "%f" the
  // microseconds in 6 digits. The default gives the 20-digit time string.
  std::string get_current_time_str(std::string_view format = "%Y%m%d%H%M%S%f") const;
  std::string get_time_name(std::string_view format = "%Y%m%d%H%M%S%f") const;
  // The kind of the value: "NoneType", "bool", "int", "float", "str", ...
  std::string get_dtype_name(const Value& anyObj) const;

  // ---- console, image window and video writer -----------------------------
  // Prints ESC "[2J" as one line; with actual_clear runs the platform's
  // clear-screen program instead ("clear" on Linux).
  void clscr(bool actual_clear = false) const;
  // Shows `im` in the resizable window `title`, sized `size` (width,
  // height) unless size is nullopt. Failures of creating or sizing the window
  // are dropped; a failure of showing the image is not.
  void imshow(const cv::Mat& im, const std::string& title = "image",
              std::optional<cv::Size> size = cv::Size(720, 480)) const;
  // An XVID video writer on `fold`/`name` (default name: a time string and
  // ".avi"; no fold: the working directory), creating `fold` with its
  // parents when nothing is there. Whether it opened is not checked.
  std::shared_ptr<cv::VideoWriter> init_vid_writer(cv::Size size,
                                                   const std::optional<std::string>& fold = std::nullopt,
                                                   const std::optional<std::string>& name = std::nullopt,
                                                   double fps = 15, bool isColor = true) const;

  // ---- point geometry -----------------------------------------------------
  // Turns the point (x, y) about org (x, y) by theta degrees (clockwise on
  // screen for positive angles); coordinates truncated toward zero.
  std::array<std::int64_t, 2> rotateXY(double x, double y, double theta,
                                       std::array<double, 2> org = {0, 0}) const;
  // The same turn for a point and a centre given as (y, x); result (y, x).
  std::array<std::int64_t, 2> rotate2D(std::array<double, 2> pt, double theta,
                                       std::array<double, 2> org) const;
  // Euclidean distance. ValueError for points of different lengths.
  double pt2pt_distance(const std::vector<double>& pt1, const std::vector<double>& pt2) const;
  // The same for numbers or nested sequences of numbers of equal shape (the
  // root of the sum over all elements). ValueError for different shapes,
  // TypeError for elements that are not numbers.
  double pt2pt_distance(const Value& pt1, const Value& pt2) const;

  // ---- boxes, resizing and cropping ---------------------------------------
  // A box is (left, top, right, bottom), both corners inclusive: width =
  // right - left + 1, height = bottom - top + 1. Boxes are read from their
  // first four values; any further value (a score) is ignored. Integer boxes
  // are computed in 64-bit integers (ValueError when a size or area does not
  // fit), floating-point boxes in doubles. IndexError for a box of fewer than
  // four values.

  // Intersection over union; touching boxes overlap by their shared column
  // or row. ZeroDivisionError for a union of 0 (degenerate boxes). Reached
  // through the instance by check_overlap_boxes_list and nms_boxes.
  virtual double bbox_iou(std::span<const std::int64_t> boxA, std::span<const std::int64_t> boxB) const;
  virtual double bbox_iou(std::span<const double> boxA, std::span<const double> boxB) const;
  // Intersection over the smaller of the two areas (1.0 when one box lies
  // inside the other). ZeroDivisionError for a smaller area of 0.
  double bbox_max_iou(std::span<const std::int64_t> boxA, std::span<const std::int64_t> boxB) const;
  double bbox_max_iou(std::span<const double> boxA, std::span<const double> boxB) const;

  // How two boxes relate: both areas, their IoU and the distance of their
  // centres ((left + right) // 2, (top + bottom) // 2, rounded down); the
  // distance is 0 for boxes that do not overlap. ValueError for a box of
  // other than exactly four values.
  template <class T>
  struct BoxRelation {
    T area1, area2;
    double iou, dis;
  };
  BoxRelation<std::int64_t> box_relates(std::span<const std::int64_t> box1,
                                        std::span<const std::int64_t> box2) const;
  BoxRelation<double> box_relates(std::span<const double> box1, std::span<const double> box2) const;

  // Tests box0 against the scored boxes (left, top, right, bottom, score),
  // skipping those scored below 0.5: is_overlap is true when one of them
  // overlaps box0; close_to is the index of the one with the smallest IoU
  // against box0 (ties: the later index), -1 when none was considered.
  // IndexError for a considered box of fewer than five values.
  struct OverlapResult {
    bool is_overlap;
    std::int64_t close_to;
  };
  OverlapResult check_overlap_boxes_list(std::span<const double> box0,
                                         const std::vector<std::vector<double>>& boxes) const;

  // Box suppression: pairs boxes[i] with scores[i] (the shorter list decides
  // the count), drops scores below 0.65, and a box whose IoU with a kept box
  // exceeds 0.6 replaces the kept box it overlaps most (the first of equal
  // ones) in its place; any other box is appended. Returns the kept boxes
  // with all their values. ValueError when nothing is kept or the kept boxes
  // differ in length.
  std::vector<std::vector<std::int64_t>> nms_boxes(const std::vector<std::vector<std::int64_t>>& boxes,
                                                   std::span<const double> scores) const;
  std::vector<std::vector<double>> nms_boxes(const std::vector<std::vector<double>>& boxes,
                                             std::span<const double> scores) const;

  // Images are cv::Mat of any depth that cv::resize takes; an image with
  // more than one channel has a channel axis and gets borders of the value
  // repeated for three channels. Results keep the depth and channel count.
  // Margins are amounts per side (left, top, right, bottom), not corners.

  // Letterboxing: scales `im` to fit size_out (height, width) with its
  // aspect ratio kept (the scaled side truncated), bicubic, then, when
  // `fill`, centres it on a border of `val` (an odd extra row or column goes
  // to the bottom or right). Without `fill` the scaled image is returned.
  // Equal ratios give a plain resize to size_out. size_out (0, 0), or the
  // image's own size, returns `im` itself. ZeroDivisionError for an image
  // without rows or columns; ValueError for a negative or oversized size_out
  // or a scaled side of 0 pixels.
  cv::Mat fix_size(const cv::Mat& im, std::array<std::int64_t, 2> size_out = {105, 105}, bool fill = true,
                   double val = 255) const;
  // Rows top .. rows - bottom and columns left .. cols - right (exclusive
  // ends, slice rules: negative bounds count from the end, bounds past the
  // end clip, a crossed range is empty), as a view sharing im's pixels.
  // Reached through the instance by unresize_im.
  virtual cv::Mat crop_im(const cv::Mat& im, std::array<std::int64_t, 4> crop_size) const;
  // Undoes a fixed-size fit: removes the margins in `crop` when one of them
  // is positive, otherwise adds -margin rows or columns of pad_val on each
  // side; then resizes to `size` (width, height), bicubic. Always a new
  // image. ValueError for a size that is not positive or too large, or when
  // nothing is left to resize.
  cv::Mat unresize_im(const cv::Mat& im, std::array<std::int64_t, 2> size,
                      std::array<std::int64_t, 4> crop = {0, 0, 0, 0}, double pad_val = 255) const;

  // Result of resize_im: the fitted image, the scale applied and the margins
  // (left, top, right, bottom) added (fit_pad, >= 0) or cut (fit_crop, <= 0),
  // in the form unresize_im takes as `crop`.
  struct ResizeResult {
    cv::Mat im;
    double scale;
    std::array<std::int64_t, 4> pad;
  };
  // Brings `im` to `size` (width, height) without distortion: "fit_pad"
  // scales by the smaller ratio and pads with pad_val, "fit_crop" scales by
  // the larger one and cuts the excess; the odd pixel of a difference goes
  // to the right or bottom when padding and is cut on the left or top when
  // cropping. `im` itself when it already has that size; a plain bicubic
  // resize when both ratios are equal (any mode). ValueError for another
  // mode, a size that is not positive or too large, or a scaled side of 0
  // pixels; ZeroDivisionError for an image without rows or columns.
  ResizeResult resize_im(const cv::Mat& im, std::array<std::int64_t, 2> size,
                         std::string_view mode = "fit_pad", double pad_val = 255) const;

  // The panel rectangle (top, left, bottom, right) clipped to an image of
  // (height, width); none, and a rectangle that is empty after clipping,
  // give the whole image (0, 0, height, width).
  std::array<std::int64_t, 4> correct_cropsize(std::optional<std::array<std::int64_t, 4>> crop_size,
                                               std::array<std::int64_t, 2> im_size) const;
};

}  // namespace mylo::tramble

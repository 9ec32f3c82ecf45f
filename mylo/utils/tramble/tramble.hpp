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
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/value.hpp"

namespace cv {
class VideoWriter;
}

namespace mylo::tramble {

// A drawing colour: three channels in blue-green-red order.
using Color = std::array<std::int64_t, 3>;

class Tramble {
 public:
  // ---- configuration value rule -------------------------------------------
  // Types one option's text: literal text becomes its value, anything else
  // stays as it is; list and tuple elements are typed again, "None" -> none.
  // Never fails.
  Value get_value_from_express(const Value& express) const;

  // ---- configuration files ------------------------------------------------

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
  // The panel rectangle (top, left, bottom, right) clipped to an image of
  // (height, width); none, and a rectangle that is empty after clipping,
  // give the whole image (0, 0, height, width).
  std::array<std::int64_t, 4> correct_cropsize(std::optional<std::array<std::int64_t, 4>> crop_size,
                                               std::array<std::int64_t, 2> im_size) const;
};

}  // namespace mylo::tramble

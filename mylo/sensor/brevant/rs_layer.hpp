// rs: the small device layer of ours through which the RealSense driver
// reaches its cameras. It offers what the driver relies on and nothing more:
//
//   context / device_list / device   the connected cameras, by serial number
//   config                           which camera (enable_device) and which
//                                    streams (enable_stream)
//   pipeline                         start -> pipeline_profile; blocking
//                                    wait_for_frames; stop
//   align                            depth mapped onto the colour image
//   frameset / frame                 pixel buffers as shared cv::Mat (no copy)
//   video_stream_profile             a stream's size, rate and intrinsics
//
// Back-ends. Where the cameras come from is chosen once per process (the
// seam all camera layers share, sensor/camera_layer/backend_choice.hpp): a
// back-end given with set_backend(), else the environment variable
// MYLO_FAKE_REALSENSE ("N": N synthetic cameras; "N:<folder>": N cameras
// each streaming the colour/depth image folder <folder> in a loop), else the
// back-end that finds no camera. The fake back-end (FakeBackend) is what the
// tests and the programs without hardware use: it sends bgr8 colour at the
// asked size and z16 depth at the asked size, paced at the asked rate, and
// lets a test set serial numbers, make a camera busy or stall it.
//
// Threads: a pipeline may be stopped on one thread while another waits in
// wait_for_frames; the wait then fails at once. Everything else may be used
// from any thread, one object per thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::brevant::rs {

enum class stream { depth, color };
enum class format { z16, bgr8 };
enum class camera_info { name, serial_number };

MYLO_API std::string to_string(stream s);
MYLO_API std::string to_string(format f);

// How long wait_for_frames waits when no time-out is given.
inline constexpr unsigned default_timeout_ms = 5000;

// A stream's pinhole camera model: image size, principal point and focal
// lengths in pixels, the distortion model and its five coefficients.
struct MYLO_API intrinsics {
  int width = 0;
  int height = 0;
  float ppx = 0;
  float ppy = 0;
  float fx = 0;
  float fy = 0;
  std::string model = "none";
  std::array<float, 5> coeffs{};
};
// One line: "width 1280, height 720, ppx 640, ppy 360, fx 924.8, fy 924.8,
// model none, coeffs [0, 0, 0, 0, 0]".
MYLO_API std::string to_string(const intrinsics& in);

// One stream as it was started.
class MYLO_API video_stream_profile {
 public:
  video_stream_profile() = default;
  video_stream_profile(stream s, format f, int width, int height, int fps, intrinsics in)
      : stream_(s), format_(f), width_(width), height_(height), fps_(fps), in_(std::move(in)) {}
  stream stream_type() const { return stream_; }
  format get_format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int fps() const { return fps_; }
  intrinsics get_intrinsics() const { return in_; }

 private:
  stream stream_ = stream::color;
  format format_ = format::bgr8;
  int width_ = 0, height_ = 0, fps_ = 0;
  intrinsics in_;
};

// What pipeline::start returns: the streams it started.
class MYLO_API pipeline_profile {
 public:
  pipeline_profile() = default;
  explicit pipeline_profile(std::vector<video_stream_profile> streams) : streams_(std::move(streams)) {}
  // The profile of stream `s`. KeyError when the pipeline did not start it.
  video_stream_profile get_stream(stream s) const;

 private:
  std::vector<video_stream_profile> streams_;
};

// One image of a frame set. Its buffer is a cv::Mat shared with every copy
// of the frame (and with what get_mat() hands out): it lives as long as
// its last holder. Read-only: a camera may hand one buffer to several sets.
// bgr8: rows x columns x 3 8-bit; z16: rows x columns 16-bit.
class MYLO_API frame {
 public:
  frame() = default;
  frame(stream s, cv::Mat data) : stream_(s), data_(std::move(data)) {}
  explicit operator bool() const { return !data_.empty(); }
  stream get_stream_type() const { return stream_; }
  int get_width() const { return data_.cols; }
  int get_height() const { return data_.rows; }
  const void* get_data() const { return data_.data; }
  // The pixel buffer itself (shared, not copied).
  const cv::Mat& get_mat() const { return data_; }

 private:
  stream stream_ = stream::color;
  cv::Mat data_;
};

// The frames a camera delivered together.
class MYLO_API frameset {
 public:
  frameset() = default;
  frameset(std::uint64_t number, frame color, frame depth)
      : number_(number), color_(std::move(color)), depth_(std::move(depth)) {}
  // The colour (depth) frame; an empty frame when the set has none.
  frame get_color_frame() const { return color_; }
  frame get_depth_frame() const { return depth_; }
  // Counts the sets of a stream from 1.
  std::uint64_t get_frame_number() const { return number_; }

 private:
  std::uint64_t number_ = 0;
  frame color_, depth_;
};

// ---- back-ends ------------------------------------------------------------------------

// What a configuration asks of one camera.
struct MYLO_API StreamRequest {
  std::string serial;
  // The enabled streams (format, size, rate); intrinsics are not read.
  std::optional<video_stream_profile> color, depth;
};

// One camera streaming for one pipeline (back-end side).
class MYLO_API DeviceStream {
 public:
  virtual ~DeviceStream();
  // The stream's intrinsics.
  virtual intrinsics get_intrinsics(stream s) const = 0;
  // The next frame set, waiting at most until `deadline`. OSError on the
  // time-out, and at once when close() runs before or during the wait.
  virtual frameset wait(std::chrono::steady_clock::time_point deadline) = 0;
  // Ends every wait (they fail) and releases the camera. Idempotent.
  virtual void close() = 0;
};

// A source of cameras.
class MYLO_API Backend {
 public:
  virtual ~Backend();
  // The serial numbers of the connected cameras, in device-list order.
  virtual std::vector<std::string> serials() const = 0;
  // Whether a configuration can select the camera `serial` (connected now).
  virtual bool selectable(const std::string& serial) const = 0;
  // Starts streaming. OSError when the camera is gone or busy, ValueError
  // for a stream it cannot deliver.
  virtual std::shared_ptr<DeviceStream> open(const StreamRequest& request) = 0;
};

// The back-end of every context and pipeline made from now on (null: the
// one that finds no camera); returns the one it replaces (null when none was
// chosen yet). Objects made before keep theirs.
MYLO_API std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend);
// The back-end in force, choosing it on first use (see the top). ValueError
// when MYLO_FAKE_REALSENSE holds something else than "N" or "N:<folder>".
MYLO_API std::shared_ptr<Backend> current_backend();

// Finds no camera.
class MYLO_API NoDeviceBackend : public Backend {
 public:
  std::vector<std::string> serials() const override { return {}; }
  bool selectable(const std::string&) const override { return false; }
  std::shared_ptr<DeviceStream> open(const StreamRequest& request) override;
};

// A camera of the fake back-end.
struct MYLO_API FakeCamera {
  std::string serial;
  // Stream this folder (colour images under "image/", depth images paired
  // by name under "depth/") in a loop; none: synthetic frames.
  std::optional<std::string> folder = std::nullopt;
  bool paced = true;         // deliver at the asked rate; false: as fast as asked
  bool busy = false;         // in use elsewhere: starting a pipeline on it fails
  bool stalled = false;      // starts, but delivers no frame set
  bool listed_only = false;  // listed, but gone when a configuration selects it
};

// Synthetic cameras or folder streams. A camera streams for one pipeline at
// a time (a second start on it fails: busy).
//
// Synthetic frames do not change from one set to the next. Colour (blue,
// green, red) at (x, y) of a W x H image: (255 x / (W - 1), 255 y / (H - 1),
// 60 + 50 k) for the k-th camera of the list (modulo 256), integer division.
// Depth (millimetres): a plane from 1100 at the top to 800 at the bottom, a
// box at 600 in the middle third, no data (0) in the left-most 4% columns.
// Folder streams: the colour images in name order, each resized to the
// asked size; the depth image of the same name (none: no data) resized to
// the depth size with the nearest pixel; 8-bit depth is widened to 16 bits.
class MYLO_API FakeBackend : public Backend {
 public:
  explicit FakeBackend(std::vector<FakeCamera> cameras = {});
  ~FakeBackend() override;
  // From the text of MYLO_FAKE_REALSENSE: "N" gives N synthetic cameras,
  // "N:<folder>" N cameras streaming <folder>; serial numbers "fake0",
  // "fake1", .... ValueError for any other text or N above 64.
  static std::shared_ptr<FakeBackend> from_text(std::string_view text);

  // Changes a camera while it may be streaming (KeyError for an unknown
  // serial). A stalled camera's waits run into their time-out.
  void set_busy(const std::string& serial, bool busy);
  void set_stalled(const std::string& serial, bool stalled);

  std::vector<std::string> serials() const override;
  bool selectable(const std::string& serial) const override;
  std::shared_ptr<DeviceStream> open(const StreamRequest& request) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The synthetic images of the fake back-end (see FakeBackend): colour of
// camera `index` at width x height (bgr8), depth at width x height (z16).
MYLO_API cv::Mat fake_color_image(int width, int height, int index);
MYLO_API cv::Mat fake_depth_image(int width, int height);

// ---- the interface the driver uses ------------------------------------------------------

class MYLO_API device {
 public:
  explicit device(std::string serial) : serial_(std::move(serial)) {}
  // serial_number: the serial number; name: "RealSense camera".
  std::string get_info(camera_info info) const;

 private:
  std::string serial_;
};

class MYLO_API device_list {
 public:
  explicit device_list(std::vector<std::string> serials) : serials_(std::move(serials)) {}
  std::size_t size() const { return serials_.size(); }
  // IndexError beyond the list.
  device operator[](std::size_t index) const;

 private:
  std::vector<std::string> serials_;
};

class MYLO_API context {
 public:
  // Takes the back-end in force (current_backend()).
  context();
  // The cameras connected now.
  device_list query_devices() const;

 private:
  std::shared_ptr<Backend> backend_;
};

class MYLO_API config {
 public:
  // Selects the camera with serial number `serial`. OSError when no
  // connected camera has it.
  void enable_device(const std::string& serial);
  // Asks for stream `s` in format `f` at width x height and `fps` frames per
  // second. ValueError for a size or rate outside 1 .. 10000 (or a colour
  // stream not in bgr8, a depth stream not in z16).
  void enable_stream(stream s, int width, int height, format f, int fps);

  const StreamRequest& request() const { return request_; }
  bool device_enabled() const { return device_enabled_; }

 private:
  StreamRequest request_;
  bool device_enabled_ = false;
};

// A copyable handle: copies share one pipeline.
class MYLO_API pipeline {
 public:
  // Takes the back-end in force (current_backend()).
  pipeline();
  // Starts the configured streams on the configured camera (none: the first
  // connected one). OSError when already started, when no camera is there or
  // it is busy; ValueError when no stream is enabled.
  pipeline_profile start(const config& cfg);
  // The next frame set. OSError when not started, when none arrives within
  // `timeout_ms`, and at once when stop() runs before or during the wait.
  frameset wait_for_frames(unsigned timeout_ms = default_timeout_ms) const;
  // Stops streaming and releases the camera. OSError when not started.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Maps the depth of a frame set onto the grid of the stream `to` (colour):
// the result's depth has the colour image's size and viewpoint. The fake
// cameras see both streams from one point with one field of view, so the
// mapping resamples the depth (nearest pixel: counts are never blended).
//
// Copies of an align share its buffers: a mapped image whose frames are all
// gone is written again by a later process() instead of a new allocation
// (a few megabytes a frame would otherwise go back to the system and be
// faulted in again).
class MYLO_API align {
 public:
  explicit align(stream to);
  // The set with its depth mapped; the colour frame is shared. ValueError
  // when the set lacks either frame.
  frameset process(const frameset& set) const;

  struct Pool;

 private:
  stream to_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace mylo::brevant::rs

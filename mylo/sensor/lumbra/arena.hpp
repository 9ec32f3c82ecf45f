// arena: the small device layer of ours through which the time-of-flight
// driver reaches its LUCID cameras. It offers what the driver relies on and
// nothing more:
//
//   System        one per process (arena::system()): create_device lists the
//                 cameras found, destroy_device releases them
//   Device        its text form, its node map, start_stream(n), get_buffer,
//                 requeue_buffer
//   NodeMap/Node  get_node({"Width", "Height", "PixelFormat"}): nodes whose
//                 value can be read and written
//   Buffer        bits_per_pixel, buffer_size and the bytes (data)
//
// Back-ends. Where the cameras come from is set in code with set_backend();
// the default back-end finds no camera. The fake back-end (FakeBackend)
// serves the tests: its cameras build each buffer from a frame in the pixel
// format written to "PixelFormat" (Mono8, Mono16, Coord3D_C16,
// Coord3D_ABC16, Coord3D_ABCY16), or hand out exact bytes a test queued, and
// it records every call.
//
// The System object never changes: its calls go to the back-end in force at
// the time of the call, so a driver may take it once.
//
// Threads: one thread per device at a time; the back-end may be replaced
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::lumbra::arena {

// One filled buffer of a stream.
class MYLO_API Buffer {
 public:
  Buffer(std::int64_t bits_per_pixel, std::int64_t buffer_size, std::vector<std::uint8_t> bytes)
      : bits_per_pixel_(bits_per_pixel), buffer_size_(buffer_size), bytes_(std::move(bytes)) {}
  // Bits per pixel, as the stream reports it.
  std::int64_t bits_per_pixel() const { return bits_per_pixel_; }
  // The size of the buffer in bytes, as the stream reports it (it need not
  // be the number of bytes data() holds).
  std::int64_t buffer_size() const { return buffer_size_; }
  // The buffer's bytes.
  std::span<const std::uint8_t> data() const { return bytes_; }

 private:
  std::int64_t bits_per_pixel_;
  std::int64_t buffer_size_;
  std::vector<std::uint8_t> bytes_;
};

// A device parameter (back-end side): what reading and writing it does.
class MYLO_API NodeAccess {
 public:
  virtual ~NodeAccess();
  // A look-up of the nodes `names` (all of them exist).
  virtual void lookup(const std::vector<std::string>& names);
  virtual Value read(const std::string& name) = 0;
  virtual void write(const std::string& name, const Value& value) = 0;
};

// One parameter of a device, a handle: its value is read from and written
// to the device at each call.
class MYLO_API Node {
 public:
  Node(std::string name, std::shared_ptr<NodeAccess> access)
      : name_(std::move(name)), access_(std::move(access)) {}
  const std::string& name() const { return name_; }
  Value value() const;
  void set_value(const Value& value);

 private:
  std::string name_;
  std::shared_ptr<NodeAccess> access_;
};

// The parameters of a device, by name.
class MYLO_API NodeMap {
 public:
  explicit NodeMap(std::shared_ptr<NodeAccess> access, std::vector<std::string> names)
      : access_(std::move(access)), names_(std::move(names)) {}
  // The nodes `names`, keyed by name. KeyError for a name the device lacks.
  std::map<std::string, Node> get_node(const std::vector<std::string>& names) const;

 private:
  std::shared_ptr<NodeAccess> access_;
  std::vector<std::string> names_;
};

// One camera.
class MYLO_API Device {
 public:
  virtual ~Device();
  // A one-line description of the camera.
  virtual std::string to_string() const = 0;
  // The camera's parameters.
  virtual const NodeMap& nodemap() const = 0;
  // Starts streaming with `num_buffers` buffers in the stream's queue.
  // OSError once the device was destroyed.
  virtual void start_stream(int num_buffers) = 0;
  // The next filled buffer. OSError when the stream is not started, when no
  // buffer is free (all are held by the caller) or the device was destroyed.
  virtual std::shared_ptr<const Buffer> get_buffer() = 0;
  // Hands a buffer from get_buffer back to the stream. ValueError for a
  // buffer this device does not have out.
  virtual void requeue_buffer(const std::shared_ptr<const Buffer>& buffer) = 0;
};

// Where the cameras come from.
class MYLO_API Backend {
 public:
  virtual ~Backend();
  // A device handle for each camera found, in a fixed order.
  virtual std::vector<std::shared_ptr<Device>> create_device() = 0;
  // Releases every device create_device made.
  virtual void destroy_device() = 0;
};

// Finds no camera.
class MYLO_API NoDeviceBackend : public Backend {
 public:
  std::vector<std::shared_ptr<Device>> create_device() override { return {}; }
  void destroy_device() override {}
};

// The process-wide system object. Its calls go to the back-end in force.
class MYLO_API System {
 public:
  std::vector<std::shared_ptr<Device>> create_device() const;
  void destroy_device() const;
};

// The system object (the same object for the whole process).
MYLO_API const System& system();
// Makes `backend` the back-end of every call from now on (null: the one that
// finds no camera).
MYLO_API void set_backend(std::shared_ptr<Backend> backend);
// The back-end in force.
MYLO_API std::shared_ptr<Backend> current_backend();

// ---- the fake back-end ------------------------------------------------------------------

// A pixel format the fake cameras can build buffers in: channels per pixel
// and bytes per channel; bits per pixel = 8 x channels x bytes.
struct MYLO_API PixelFormatInfo {
  std::string name;
  int channels = 1;
  int bytes_per_channel = 1;
};
// Mono8, Mono16, Coord3D_C16, Coord3D_ABC16 and Coord3D_ABCY16; none for
// another name.
MYLO_API std::optional<PixelFormatInfo> pixel_format_info(const std::string& name);

// A buffer in pixel format `format` from `frame`: one matrix channel per
// format channel (CV_8U or CV_16U elements), pixels row by row, each
// channel value little-endian in the format's bytes. ValueError for an
// unknown format, a channel count that differs, or a value the format's
// bytes cannot hold.
MYLO_API Buffer encode_frame(const std::string& format, const cv::Mat& frame);

// A camera of the fake back-end.
struct MYLO_API FakeCamera {
  std::int64_t width = 640;
  std::int64_t height = 480;
  std::string pixel_format = "Mono8";  // the "PixelFormat" node at the start
  std::string text = "LUCID fake time-of-flight camera";
  // Frames to build buffers from (in the pixel format in force), in turn,
  // over and over. None: a synthetic frame (channel c of pixel (x, y) holds
  // (x + 3 y + 50 c) modulo 256).
  std::vector<cv::Mat> frames;
};

// Fake cameras. Every call into a device or the back-end is appended to
// calls() as one line:
//   "create_device", "destroy_device", "get_node Width,Height,PixelFormat",
//   "read Height", "write PixelFormat Mono8", "start_stream 1",
//   "get_buffer", "requeue_buffer".
// A camera hands out the exact buffers queued with push_buffer first, then
// buffers built from its frames. It holds at most its stream's number of
// buffers out at a time.
class MYLO_API FakeBackend : public Backend {
 public:
  explicit FakeBackend(std::vector<FakeCamera> cameras = {FakeCamera{}});
  ~FakeBackend() override;

  // Queues exact bytes for camera `index`'s next get_buffer.
  void push_buffer(Buffer buffer, std::size_t index = 0);
  // The calls so far, in order, and a way to forget them.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Buffers of camera `index` handed out and not given back yet.
  int outstanding(std::size_t index = 0) const;
  // The value of camera `index`'s "PixelFormat" node.
  std::string pixel_format(std::size_t index = 0) const;

  std::vector<std::shared_ptr<Device>> create_device() override;
  void destroy_device() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mylo::lumbra::arena

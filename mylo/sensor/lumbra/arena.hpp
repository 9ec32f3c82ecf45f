// arena: the small device layer of ours through which the time-of-flight
// driver reaches its LUCID cameras. It offers what the driver relies on and
// nothing more:
//
//   System        one per process (arena::system()): create_device lists the
//                 cameras found, destroy_device releases them
//   Device        its text form, id and serial number, its node map,
//                 start_stream(n), get_buffer, requeue_buffer
//   NodeMap/Node  get_node({"Width", "Height", "PixelFormat"}): nodes whose
//                 value can be read and written
//   Buffer        bits_per_pixel, buffer_size and the bytes (data)
//
// Back-ends. Where the cameras come from is chosen once per process (the
// seam all camera layers share, sensor/camera_layer/backend_choice.hpp): a
// back-end set in code with set_backend(), else the environment variable
// MYLO_FAKE_TOF ("N": N fake cameras; "N:<folder>": N fake cameras streaming
// the colour/depth image folder <folder>), else Aravis (AravisBackend: GigE
// Vision and USB3 Vision cameras, when libaravis is installed), else the
// back-end that finds no camera. The fake back-end (FakeBackend)
// serves the tests: its cameras build each buffer from a frame in the pixel
// format written to "PixelFormat" (Mono8, Mono16, Coord3D_C16,
// Coord3D_ABC16, Coord3D_ABCY16), or hand out exact bytes a test queued, and
// it records every call.
//
// The System object never changes: its calls go to the back-end in force at
// the time of the call, so a driver may take it once.
//
// Threads: one thread per device at a time, but destroy_device may come from
// another thread while get_buffer waits (the wait then fails at once); the
// back-end may be replaced from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::lumbra::arena {

// One filled buffer of a stream.
class MYLO_API Buffer {
 public:
  // A buffer holding its own bytes.
  Buffer(std::int64_t bits_per_pixel, std::int64_t buffer_size, std::vector<std::uint8_t> bytes)
      : bits_per_pixel_(bits_per_pixel),
        buffer_size_(buffer_size),
        bytes_(std::move(bytes)),
        data_(bytes_.data(), bytes_.size()) {}
  // A buffer whose bytes `data` belong to `owner` (a back-end's own buffer,
  // not copied), kept alive as long as the Buffer.
  // `received_ns`: when the host received it (system clock, nanoseconds
  // since the epoch).
  Buffer(std::int64_t bits_per_pixel, std::int64_t buffer_size, std::span<const std::uint8_t> data,
         std::shared_ptr<const void> owner, std::int64_t received_ns = 0)
      : bits_per_pixel_(bits_per_pixel),
        buffer_size_(buffer_size),
        data_(data),
        owner_(std::move(owner)),
        received_ns_(received_ns) {}
  Buffer(const Buffer& other)
      : bits_per_pixel_(other.bits_per_pixel_),
        buffer_size_(other.buffer_size_),
        bytes_(other.bytes_),
        data_(other.owner_ ? other.data_ : std::span<const std::uint8_t>(bytes_.data(), bytes_.size())),
        owner_(other.owner_),
        received_ns_(other.received_ns_) {}
  Buffer(Buffer&& other) noexcept
      : bits_per_pixel_(other.bits_per_pixel_),
        buffer_size_(other.buffer_size_),
        bytes_(std::move(other.bytes_)),
        data_(other.owner_ ? other.data_ : std::span<const std::uint8_t>(bytes_.data(), bytes_.size())),
        owner_(std::move(other.owner_)),
        received_ns_(other.received_ns_) {}
  Buffer& operator=(const Buffer&) = delete;
  Buffer& operator=(Buffer&&) = delete;

  // Bits per pixel, as the stream reports it.
  std::int64_t bits_per_pixel() const { return bits_per_pixel_; }
  // The size of the buffer in bytes, as the stream reports it (it need not
  // be the number of bytes data() holds).
  std::int64_t buffer_size() const { return buffer_size_; }
  // The buffer's bytes. A stream's buffer may be filled again once it went
  // back with requeue_buffer: read it before.
  std::span<const std::uint8_t> data() const { return data_; }
  // When the host received it (system clock, nanoseconds since the epoch);
  // 0 when the back-end does not say.
  std::int64_t received_ns() const { return received_ns_; }

 private:
  std::int64_t bits_per_pixel_;
  std::int64_t buffer_size_;
  std::vector<std::uint8_t> bytes_;
  std::span<const std::uint8_t> data_;
  std::shared_ptr<const void> owner_;
  std::int64_t received_ns_ = 0;
};

// A device parameter (back-end side): what reading and writing it does.
class MYLO_API NodeAccess {
 public:
  virtual ~NodeAccess();
  // Whether the device has the node `name`.
  virtual bool has(const std::string& name) = 0;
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
  void set_value(const Value& value) const;

 private:
  std::string name_;
  std::shared_ptr<NodeAccess> access_;
};

// The parameters of a device, by name.
class MYLO_API NodeMap {
 public:
  explicit NodeMap(std::shared_ptr<NodeAccess> access) : access_(std::move(access)) {}
  // The nodes `names`, keyed by name. KeyError for a name the device lacks.
  std::map<std::string, Node> get_node(const std::vector<std::string>& names) const;

 private:
  std::shared_ptr<NodeAccess> access_;
};

// One camera.
class MYLO_API Device {
 public:
  virtual ~Device();
  // A one-line description of the camera.
  virtual std::string to_string() const = 0;
  // The id the back-end opens the camera by, and its serial number.
  virtual std::string id() const = 0;
  virtual std::string serial() const = 0;
  // The camera's parameters.
  virtual const NodeMap& nodemap() const = 0;
  // Starts streaming with `num_buffers` buffers in the stream's queue.
  // OSError once the device was destroyed.
  virtual void start_stream(int num_buffers) = 0;
  // The next filled buffer. OSError when the stream is not started, when no
  // buffer is free (all are held by the caller) or the device was destroyed,
  // and when none arrives within the back-end's wait.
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
// finds no camera); returns the one it replaces (null when none was chosen
// yet).
MYLO_API std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend);
// The back-end in force, chosen on first use (see the top). ValueError when
// MYLO_FAKE_TOF holds something else than "N" or "N:<folder>",
// FileNotFoundError when its folder holds no colour image.
MYLO_API std::shared_ptr<Backend> current_backend();

// ---- cameras through Aravis ---------------------------------------------------------------

// GigE Vision and USB3 Vision cameras through Aravis, reached through
// libmylo_lumbra_aravis.so, which is opened the first time create_device
// runs. Without that library (or without libaravis) the back-end finds no
// camera, quietly.
//
// Nodes are the camera's GenICam features, read and written by name:
// integers, floats, booleans and strings as such, enumerations (PixelFormat)
// by entry name; writing an entry the camera lacks is a ValueError listing
// the entries it offers. A stream holds num_buffers + spare_buffers buffers
// of the camera's payload size; get_buffer hands out the newest complete one
// (buffers with missing packets go back to the pool, never to the caller),
// without copying it, and fails with OSError when none arrives within
// `timeout`, or at once when destroy_device runs. Failures of Aravis become
// OSError naming the camera and the feature.
struct MYLO_API AravisOptions {
  // Comma-separated camera addresses to ask directly instead of looking on
  // every network interface and USB bus; empty: look everywhere. The
  // default back-end takes MYLO_ARAVIS_ADDRESSES.
  std::string addresses;
  std::chrono::milliseconds timeout{2000};
  int spare_buffers = 3;
};

class MYLO_API AravisBackend : public Backend {
 public:
  explicit AravisBackend(AravisOptions options = {});
  ~AravisBackend() override;
  // Whether libmylo_lumbra_aravis.so (and so Aravis) can be loaded; loads it.
  static bool available();

  std::vector<std::shared_ptr<Device>> create_device() override;
  void destroy_device() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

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
  // Instead, the frames of this colour/depth image folder in a loop, at the
  // camera's size: grey from the colour image (Mono8, Mono16), the depth
  // image as channel C (Coord3D_C16, Coord3D_ABC16 with A and B 0), and both
  // (Coord3D_ABCY16).
  std::optional<std::string> folder = std::nullopt;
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
  // FileNotFoundError for a camera's folder without colour images.
  explicit FakeBackend(std::vector<FakeCamera> cameras = {FakeCamera{}});
  ~FakeBackend() override;
  // From the text of MYLO_FAKE_TOF: "N" gives N cameras of synthetic frames,
  // "N:<folder>" N cameras streaming <folder> at the size of its first
  // colour image. ValueError for any other text or N above 64.
  static std::shared_ptr<FakeBackend> from_text(std::string_view text);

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

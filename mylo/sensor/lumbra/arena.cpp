/*
 * Implements the camera node access, the choice of the back-end in force, a table of pixel formats
 * with a frame encoder, and a fake back-end of in-memory cameras. System forwards device creation
 * and destruction to whatever back-end is current at the moment of the call. FakeBackend keeps
 * every camera's state in one State behind one mutex, shared by the back-end, each FakeDevice and
 * each FakeNodes. Each device and its node map share a destroyed flag that destroy_device sets, so
 * every handle made before that call fails afterwards. get_buffer serves pushed buffers first,
 * then folder frames, then the camera's own frames in a cycle, and otherwise a synthetic pattern.
 */
#include "mylo/sensor/lumbra/arena.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "mylo/sensor/camera_layer/backend_choice.hpp"
#include "mylo/sensor/camera_layer/fake_spec.hpp"
#include "mylo/sensor/camera_layer/folder_frames.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::lumbra::arena {

NodeAccess::~NodeAccess() = default;
// The default lookup does nothing; FakeNodes overrides it to log the names.
void NodeAccess::lookup(const std::vector<std::string>&) {}
Device::~Device() = default;
Backend::~Backend() = default;

Value Node::value() const { return access_->read(name_); }
void Node::set_value(const Value& value) const { access_->write(name_, value); }

// Every name is checked before lookup runs, so a missing name throws KeyError naming it and lookup
// is never called. A repeated name keeps its first map entry, but lookup still gets the full list
// with the repeat.
std::map<std::string, Node> NodeMap::get_node(const std::vector<std::string>& names) const {
  std::map<std::string, Node> nodes;
  for (const std::string& name : names) {
    if (!access_->has(name)) throw KeyError(fmt::format("the device has no node '{}'", name));
    nodes.emplace(name, Node(name, access_));
  }
  access_->lookup(names);
  return nodes;
}

// ---- the system object and the back-end in force ---------------------------------------

namespace {

camera_layer::BackendChoice<Backend>& choice() {
  // A function-local static, so it is built on first use. It takes three factories: a fake
  // back-end from the text of MYLO_FAKE_TOF, a real Aravis back-end, and a back-end with no
  // device.
  static camera_layer::BackendChoice<Backend> c(
      "MYLO_FAKE_TOF",
      [](std::string_view text) -> std::shared_ptr<Backend> { return FakeBackend::from_text(text); },
      []() -> std::shared_ptr<Backend> {
        // When Aravis is not available this factory also yields NoDeviceBackend. An unset
        // MYLO_ARAVIS_ADDRESSES becomes an empty text.
        if (!AravisBackend::available()) return std::make_shared<NoDeviceBackend>();
        const char* addresses = std::getenv("MYLO_ARAVIS_ADDRESSES");
        return std::make_shared<AravisBackend>(AravisOptions{.addresses = addresses ? addresses : ""});
      },
      []() -> std::shared_ptr<Backend> { return std::make_shared<NoDeviceBackend>(); });
  return c;
}

}  // namespace

std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend) {
  return choice().set(std::move(backend));
}

std::shared_ptr<Backend> current_backend() { return choice().get(); }

// The back-end is looked up on each call, so a set_backend between calls changes which devices
// come back.
std::vector<std::shared_ptr<Device>> System::create_device() const {
  return current_backend()->create_device();
}
void System::destroy_device() const { current_backend()->destroy_device(); }

const System& system() {
  static const System the_system;
  return the_system;
}

// ---- pixel formats ----------------------------------------------------------------------

std::optional<PixelFormatInfo> pixel_format_info(const std::string& name) {
  // Each entry gives the name, the channels and the bytes per channel. Any other name gives
  // nullopt.
  static const PixelFormatInfo known[] = {
      {"Mono8", 1, 1},         {"Mono16", 1, 2},         {"Coord3D_C16", 1, 2},
      {"Coord3D_ABC16", 3, 2}, {"Coord3D_ABCY16", 4, 2},
  };
  for (const PixelFormatInfo& f : known)
    if (f.name == name) return f;
  return std::nullopt;
}

Buffer encode_frame(const std::string& format, const cv::Mat& frame) {
  const std::optional<PixelFormatInfo> info = pixel_format_info(format);
  if (!info) throw ValueError(fmt::format("the fake camera cannot stream the pixel format '{}'", format));
  // An 8-bit matrix is accepted for a 16-bit format; each of its values is then written with a
  // zero high byte.
  if (frame.dims != 2 || frame.channels() != info->channels ||
      (frame.depth() != CV_8U && frame.depth() != CV_16U))
    throw ValueError(
        fmt::format("a {} frame needs {} channels of 8- or 16-bit values", format, info->channels));
  const int nb = info->bytes_per_channel;
  const int nc = info->channels;
  const std::size_t pixel_bytes = static_cast<std::size_t>(nb) * static_cast<std::size_t>(nc);
  std::vector<std::uint8_t> bytes(frame.total() * pixel_bytes);
  std::size_t at = 0;
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      for (int c = 0; c < nc; ++c) {
        const unsigned v = frame.depth() == CV_8U ? frame.ptr<std::uint8_t>(y)[x * nc + c]
                                                  : frame.ptr<std::uint16_t>(y)[x * nc + c];
        // This applies only to a 16-bit matrix streamed as Mono8. An 8-bit matrix can never exceed
        // 255.
        if (nb == 1 && v > 255)
          throw ValueError(fmt::format("{} holds no value above 255, not {}", format, v));
        // Bytes are written low byte first, row by row, with channels interleaved. For example,
        // 4660 (0x1234) in Mono16 becomes 0x34 then 0x12.
        for (int b = 0; b < nb; ++b) bytes[at++] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The first argument is the bits of one pixel, for example 8 × 4 × 2 = 64 for Coord3D_ABCY16.
  return Buffer(8 * static_cast<std::int64_t>(pixel_bytes), size, std::move(bytes));
}

// ---- the fake back-end ------------------------------------------------------------------

namespace {

// queued holds buffers from push_buffer, served before any generated frame. out holds the buffers
// handed out and not yet requeued, at most num_buffers of them. next_frame counts the generated
// frames.
struct CameraState {
  FakeCamera cam;
  std::shared_ptr<const camera_layer::FolderFrames> folder;
  std::string pixel_format;
  std::deque<Buffer> queued;
  std::size_t next_frame = 0;
  bool streaming = false;
  int num_buffers = 0;
  std::vector<std::shared_ptr<const Buffer>> out;
};

// The synthetic frame of a camera in format `info`.
cv::Mat synthetic_frame(const FakeCamera& cam, const PixelFormatInfo& info) {
  // Each side must be 1..16384 (1 << 14), which also keeps the int casts below in range.
  if (cam.width <= 0 || cam.height <= 0 || cam.width > 1 << 14 || cam.height > 1 << 14)
    throw ValueError(fmt::format("the fake camera's size {} x {} is not usable", cam.width, cam.height));
  const int depth = info.bytes_per_channel == 1 ? CV_8U : CV_16U;
  cv::Mat m(static_cast<int>(cam.height), static_cast<int>(cam.width), CV_MAKETYPE(depth, info.channels));
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      for (int c = 0; c < info.channels; ++c) {
        // The pattern is (x + 3y + 50c) mod 256. For example, x = 10, y = 2, c = 1 gives 66.
        const int v = (x + 3 * y + 50 * c) % 256;
        if (depth == CV_8U)
          m.ptr<std::uint8_t>(y)[x * info.channels + c] = static_cast<std::uint8_t>(v);
        else
          m.ptr<std::uint16_t>(y)[x * info.channels + c] = static_cast<std::uint16_t>(v);
      }
    }
  }
  return m;
}

// Frame `f` of a folder as camera `cam` streams it in its pixel format.
cv::Mat folder_frame(const CameraState& cam, camera_layer::FolderFrames::Frame f) {
  const std::optional<PixelFormatInfo> info = pixel_format_info(cam.pixel_format);
  if (!info)
    throw ValueError(fmt::format("the fake camera cannot stream the pixel format '{}'", cam.pixel_format));
  const cv::Size size(static_cast<int>(cam.cam.width), static_cast<int>(cam.cam.height));
  cv::Mat grey, depth;
  cv::cvtColor(f.bgr, grey, cv::COLOR_BGR2GRAY);
  // Grey is resized to the camera's width and height, which may differ from the folder image's
  // size.
  if (grey.size() != size) cv::resize(grey, grey, size);
  if (f.depth.empty()) f.depth = cv::Mat(size, CV_16U, cv::Scalar(0));
  // Nearest-neighbour resizing keeps depth values unblended.
  if (f.depth.size() != size) cv::resize(f.depth, f.depth, size, 0, 0, cv::INTER_NEAREST);
  if (info->name == "Mono8") return grey;
  // Mono16 widens the grey values unchanged, so they stay in 0..255. The ABC formats put depth in
  // the third channel and zeros in the first two; ABCY adds grey as the fourth.
  cv::Mat grey16, zero(size, CV_16U, cv::Scalar(0)), out;
  grey.convertTo(grey16, CV_16U);
  if (info->name == "Mono16") return grey16;
  if (info->name == "Coord3D_C16") return f.depth;
  if (info->name == "Coord3D_ABC16") {
    cv::merge(std::vector<cv::Mat>{zero, zero, f.depth}, out);
  } else {
    cv::merge(std::vector<cv::Mat>{zero, zero, f.depth, grey16}, out);
  }
  return out;
}

}  // namespace

// Shared through shared_ptr by the back-end, every device and every node map. Every member access
// goes under mu.
struct FakeBackend::State {
  mutable Mutex mu;
  std::vector<CameraState> cameras MYLO_GUARDED_BY(mu);
  std::vector<std::string> calls MYLO_GUARDED_BY(mu);
  // One flag per handle create_device made since the last destroy_device.
  std::vector<std::shared_ptr<bool>> live_devices MYLO_GUARDED_BY(mu);  // destroyed flags of the handles made

  void log(std::string line) MYLO_REQUIRES(mu) { calls.push_back(std::move(line)); }
  CameraState& camera(std::size_t index) MYLO_REQUIRES(mu) {
    if (index >= cameras.size()) throw IndexError(fmt::format("the fake back-end has no camera {}", index));
    return cameras[index];
  }
};

namespace {

using State = FakeBackend::State;

void check_live(const bool& destroyed) {
  if (destroyed) throw OSError("the device was destroyed (destroy_device)");
}

class FakeNodes : public NodeAccess {
 public:
  FakeNodes(std::shared_ptr<State> s, std::size_t index, std::shared_ptr<bool> destroyed)
      : s_(std::move(s)), index_(index), destroyed_(std::move(destroyed)) {}

  bool has(const std::string& name) override {
    return name == "Width" || name == "Height" || name == "PixelFormat";
  }
  void lookup(const std::vector<std::string>& names) override {
    MutexLock lk(s_->mu);
    s_->log(fmt::format("get_node {}", fmt::join(names, ",")));
  }
  // The call is logged before the liveness check, so even a call on a destroyed device appears in
  // calls().
  Value read(const std::string& name) override {
    MutexLock lk(s_->mu);
    s_->log("read " + name);
    check_live(*destroyed_);
    CameraState& cam = s_->camera(index_);
    if (name == "Width") return Value(cam.cam.width);
    if (name == "Height") return Value(cam.cam.height);
    return Value(cam.pixel_format);
  }
  // The log shows a text value itself and any other value by its type name. The format is not
  // checked against the table here, so an unknown one fails later, at get_buffer.
  void write(const std::string& name, const Value& value) override {
    MutexLock lk(s_->mu);
    s_->log(fmt::format("write {} {}", name, value.is_str() ? value.as_str() : value.type_name()));
    check_live(*destroyed_);
    if (name != "PixelFormat") throw ValueError(fmt::format("the node '{}' is read-only", name));
    if (!value.is_str()) throw TypeError(fmt::format("PixelFormat takes a text, not {}", value.type_name()));
    s_->camera(index_).pixel_format = value.as_str();
  }

 private:
  std::shared_ptr<State> s_;
  std::size_t index_;
  std::shared_ptr<bool> destroyed_;
};

class FakeDevice : public Device {
 public:
  // Each device gets a fresh destroyed flag, shared with its node map.
  FakeDevice(std::shared_ptr<State> s, std::size_t index, std::string text)
      : s_(std::move(s)),
        index_(index),
        text_(std::move(text)),
        destroyed_(std::make_shared<bool>(false)),
        nodemap_(std::make_shared<FakeNodes>(s_, index_, destroyed_)) {}

  std::shared_ptr<bool> destroyed_flag() const { return destroyed_; }

  std::string to_string() const override { return text_; }
  std::string id() const override { return fmt::format("fake{}", index_); }
  std::string serial() const override { return id(); }
  const NodeMap& nodemap() const override { return nodemap_; }

  void start_stream(int num_buffers) override {
    MutexLock lk(s_->mu);
    s_->log(fmt::format("start_stream {}", num_buffers));
    check_live(*destroyed_);
    // A failing count leaves the stream state as it was.
    if (num_buffers < 1)
      throw ValueError(fmt::format("a stream needs at least one buffer, not {}", num_buffers));
    CameraState& cam = s_->camera(index_);
    cam.streaming = true;
    cam.num_buffers = num_buffers;
  }

  std::shared_ptr<const Buffer> get_buffer() override {
    MutexLock lk(s_->mu);
    s_->log("get_buffer");
    check_live(*destroyed_);
    CameraState& cam = s_->camera(index_);
    if (!cam.streaming) throw OSError("get_buffer: the stream is not started");
    // This caps the held buffers: with num_buffers = 2, a third get_buffer before any requeue
    // throws.
    if (static_cast<int>(cam.out.size()) >= cam.num_buffers)
      throw OSError("get_buffer: every buffer of the stream is held (requeue_buffer gives them back)");
    std::shared_ptr<const Buffer> buf;
    if (!cam.queued.empty()) {
      buf = std::make_shared<const Buffer>(std::move(cam.queued.front()));
      cam.queued.pop_front();
    } else if (cam.folder) {
      // The folder index grows without wrapping.
      buf = std::make_shared<const Buffer>(
          encode_frame(cam.pixel_format, folder_frame(cam, cam.folder->frame(cam.next_frame++))));
    } else if (!cam.cam.frames.empty()) {
      // The camera's frames repeat in order, as next_frame modulo their count.
      const cv::Mat& frame = cam.cam.frames[cam.next_frame++ % cam.cam.frames.size()];
      buf = std::make_shared<const Buffer>(encode_frame(cam.pixel_format, frame));
    } else {
      const std::optional<PixelFormatInfo> info = pixel_format_info(cam.pixel_format);
      if (!info)
        throw ValueError(
            fmt::format("the fake camera cannot stream the pixel format '{}'", cam.pixel_format));
      buf = std::make_shared<const Buffer>(encode_frame(cam.pixel_format, synthetic_frame(cam.cam, *info)));
    }
    cam.out.push_back(buf);
    return buf;
  }

  void requeue_buffer(const std::shared_ptr<const Buffer>& buffer) override {
    MutexLock lk(s_->mu);
    s_->log("requeue_buffer");
    check_live(*destroyed_);
    CameraState& cam = s_->camera(index_);
    // Buffers match by pointer identity, not by content. A null or unknown pointer throws
    // ValueError.
    const auto it = std::find(cam.out.begin(), cam.out.end(), buffer);
    if (!buffer || it == cam.out.end())
      throw ValueError("requeue_buffer: the device has not handed out this buffer");
    cam.out.erase(it);
  }

 private:
  std::shared_ptr<State> s_;
  std::size_t index_;
  std::string text_;
  std::shared_ptr<bool> destroyed_;
  NodeMap nodemap_;
};

}  // namespace

// Each folder is opened once, here. The pixel format is copied out before c is moved into the
// state.
FakeBackend::FakeBackend(std::vector<FakeCamera> cameras) : state_(std::make_shared<State>()) {
  MutexLock lk(state_->mu);
  for (FakeCamera& c : cameras) {
    CameraState cs;
    cs.pixel_format = c.pixel_format;
    if (c.folder) cs.folder = std::make_shared<const camera_layer::FolderFrames>(*c.folder);
    cs.cam = std::move(c);
    state_->cameras.push_back(std::move(cs));
  }
}

// Every camera is a copy of the same one, spec.count of them. With a folder, its size is the first
// frame's colour image size.
std::shared_ptr<FakeBackend> FakeBackend::from_text(std::string_view text) {
  const camera_layer::FakeSpec spec = camera_layer::parse_fake_spec("MYLO_FAKE_TOF", text);
  FakeCamera cam;
  if (spec.folder) {
    const cv::Size size = camera_layer::FolderFrames(*spec.folder).frame(0).bgr.size();
    cam.width = size.width;
    cam.height = size.height;
    cam.folder = spec.folder;
  }
  return std::make_shared<FakeBackend>(std::vector<FakeCamera>(static_cast<std::size_t>(spec.count), cam));
}

FakeBackend::~FakeBackend() = default;

void FakeBackend::push_buffer(Buffer buffer, std::size_t index) {
  MutexLock lk(state_->mu);
  state_->camera(index).queued.push_back(std::move(buffer));
}

std::vector<std::string> FakeBackend::calls() const {
  MutexLock lk(state_->mu);
  return state_->calls;
}

void FakeBackend::clear_calls() {
  MutexLock lk(state_->mu);
  state_->calls.clear();
}

int FakeBackend::outstanding(std::size_t index) const {
  MutexLock lk(state_->mu);
  return static_cast<int>(state_->camera(index).out.size());
}

std::string FakeBackend::pixel_format(std::size_t index) const {
  MutexLock lk(state_->mu);
  return state_->camera(index).pixel_format;
}

// Each call makes new handles with their own flags for every camera. Handles from earlier calls
// stay live until destroy_device.
std::vector<std::shared_ptr<Device>> FakeBackend::create_device() {
  MutexLock lk(state_->mu);
  state_->log("create_device");
  std::vector<std::shared_ptr<Device>> devices;
  for (std::size_t i = 0; i < state_->cameras.size(); ++i) {
    auto dev = std::make_shared<FakeDevice>(state_, i, state_->cameras[i].cam.text);
    state_->live_devices.push_back(dev->destroyed_flag());
    devices.push_back(std::move(dev));
  }
  return devices;
}

void FakeBackend::destroy_device() {
  MutexLock lk(state_->mu);
  state_->log("destroy_device");
  // Every handle made so far becomes unusable, and the list is emptied, so later handles are
  // unaffected until the next call.
  for (const auto& flag : state_->live_devices) *flag = true;
  state_->live_devices.clear();
  // Streams stop and held buffers are forgotten, so outstanding() gives 0. Queued buffers,
  // next_frame and pixel formats are kept.
  for (CameraState& cam : state_->cameras) {
    cam.streaming = false;
    cam.num_buffers = 0;
    cam.out.clear();
  }
}

}  // namespace mylo::lumbra::arena

// The Aravis back-end of the time-of-flight device layer: cameras, features,
// streams and buffers through libmylo_lumbra_aravis.so, opened the first
// time a camera is looked for.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include "mylo/sensor/lumbra/arena.hpp"
#include "mylo/sensor/lumbra/internal/aravis_module.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::lumbra::arena {

namespace am = aravis_module;

namespace {

// The library's table, or null when it (or libaravis) is not installed. A
// library that is there but cannot be used (a stale build) is an error.
const am::Ops* load_module() {
  // The table is looked up once per process, and every later call returns the same pointer or
  // null. If the lambda throws, the static stays uninitialised and the next call tries again.
  static const am::Ops* const ops = []() -> const am::Ops* {
    try {
      return &tramble::open_internal_table<am::Ops>(am::kLibrary, am::kEntry);
    } catch (const OSError& e) {
      // Only the loader's "cannot open shared object file" failure counts as not installed and
      // gives null. Any other OSError, such as a library that opens but lacks its entry,
      // propagates.
      if (std::string_view(e.what()).find("cannot open shared object file") != std::string_view::npos)
        return nullptr;
      throw;
    }
  }();
  return ops;
}

// How long one wait of get_buffer lasts at most before it looks whether
// destroy_device ran.
constexpr std::chrono::milliseconds kWaitSlice{50};

// A buffer popped from a stream, owned by the caller until it goes back.
struct Lease {
  const am::Ops* ops;
  void* handle;
  bool returned = false;  // pushed back to its stream
  Lease(const am::Ops* o, void* h) : ops(o), handle(h) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // The lease lives as long as the Buffer that owns it or its out_ entry. Once requeue_buffer has
  // pushed the handle back to the stream, the handle must not also be released, which is what
  // returned prevents.
  ~Lease() {
    if (!returned) ops->release(handle);
  }
};

// One camera of a device list: opened on first use, released by
// destroy_device or when its last handle goes.
class Camera {
 public:
  Camera(const am::Ops& ops, am::DeviceInfo info, AravisOptions options)
      : ops_(ops), info_(info), options_(std::move(options)) {}
  ~Camera() { shut(); }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  const am::DeviceInfo& info() const { return info_; }

  std::string name() const {
    // An empty serial (first character NUL) prints as "unknown".
    return fmt::format("camera '{}' (serial {})", info_.id, info_.serial[0] ? info_.serial : "unknown");
  }

  bool has(const std::string& feature) MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    // Even this query opens the camera on first use, so it throws OSError when the camera cannot
    // be opened or was destroyed.
    return ops_.feature_kind(open_locked(), feature.c_str()) != am::kMissing;
  }

  Value read(const std::string& feature) MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    am::FeatureValue v{};
    am::Error err{};
    if (!ops_.read(open_locked(), feature.c_str(), &v, &err))
      throw OSError(fmt::format("{}, feature '{}': {}", name(), feature, err.text));
    // Integers, booleans and floats map to their own Value kinds. Every other kind, enumerations
    // included, comes back as the module's text.
    switch (v.kind) {
      case am::kInteger:
        return Value(v.integer);
      case am::kBoolean:
        return Value(v.integer != 0);
      case am::kFloat:
        return Value(v.real);
      default:
        return Value(std::string(v.text));
    }
  }

  void write(const std::string& feature, const Value& value) MYLO_EXCLUDES(mu_) {
    am::FeatureValue v{};
    // The Value is turned into the module's tagged FeatureValue before the lock is taken, so a
    // type or text error costs no device access.
    if (value.is_bool()) {
      v.kind = am::kBoolean;
      v.integer = value.as_bool() ? 1 : 0;
    } else if (value.is_int()) {
      v.kind = am::kInteger;
      v.integer = value.as_int();
    } else if (value.is_float()) {
      v.kind = am::kFloat;
      v.real = value.as_float();
    } else if (value.is_str()) {
      const std::string& text = value.as_str();
      // v is zero-filled, so copying size bytes leaves the terminating NUL in place. The longest
      // text accepted is therefore sizeof v.text minus one. An embedded NUL is refused because it
      // would cut the text short on the C side.
      if (text.size() >= sizeof v.text || text.find('\0') != std::string::npos)
        throw ValueError(
            fmt::format("{}, feature '{}': the text is too long or holds a NUL", name(), feature));
      v.kind = am::kText;
      std::memcpy(v.text, text.data(), text.size());
    } else {
      throw TypeError(fmt::format("{}, feature '{}': cannot write {}", name(), feature, value.type_name()));
    }
    MutexLock lock(mu_);
    am::Error err{};
    const std::int32_t r = ops_.write(open_locked(), feature.c_str(), &v, &err);
    // For a missing enumeration entry, err.text carries the entries the camera offers. v.text
    // still holds the entry that was asked for.
    if (r == am::kNotEntry)
      throw ValueError(fmt::format("{} offers no {} '{}'; it offers: {}", name(), feature, v.text, err.text));
    if (r != am::kWritten) throw OSError(fmt::format("{}, feature '{}': {}", name(), feature, err.text));
  }

  void start_stream(int num_buffers) MYLO_EXCLUDES(mu_) {
    if (num_buffers < 1)
      throw ValueError(fmt::format("a stream needs at least one buffer, not {}", num_buffers));
    MutexLock lock(mu_);
    void* cam = open_locked();
    // Restarting drops the earlier stream first. Buffers the caller still holds stay readable
    // through their leases.
    stop_stream_locked();
    am::Error err{};
    // Spare buffers are allocated but never handed out. For example, start_stream(2) with
    // spare_buffers 3 allocates 5 buffers, yet at most 2 can be out at once, so the stream keeps
    // receiving while the caller holds its two.
    stream_ = ops_.start_stream(cam, num_buffers + options_.spare_buffers, &err);
    if (!stream_) throw OSError(fmt::format("{}: {}", name(), err.text));
    num_buffers_ = num_buffers;
  }

  std::shared_ptr<const Buffer> get_buffer() MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    check_live_locked();
    if (!stream_) throw OSError(fmt::format("get_buffer: the stream of {} is not started", name()));
    // The limit is num_buffers_, not the allocated count including spares.
    if (static_cast<int>(out_.size()) >= num_buffers_)
      throw OSError("get_buffer: every buffer of the stream is held (requeue_buffer gives them back)");
    // The deadline is fixed once, so the whole call waits at most options_.timeout however many
    // slices it takes.
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    std::uint32_t incomplete = 0;
    am::BufferView view{};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // silent_ is true only when nothing arrived, not even an incomplete buffer. It is passed
        // to ops_.stop_stream when the stream later stops.
        silent_ = incomplete == 0;
        throw OSError(fmt::format(
            "{}: no complete buffer within {} ms{}", name(), options_.timeout.count(),
            incomplete
                ? fmt::format(" ({} arrived incomplete, with missing packets, and were dropped)", incomplete)
                : std::string(" (is the camera still connected and streaming?)")));
      }
      // shut sets closing_ before it takes mu_, which this loop holds. Checking after each slice
      // of at most 50 ms (up to 40 slices for a 2000 ms timeout) ends the wait soon and frees the
      // lock for shut.
      const auto slice = std::min<std::chrono::microseconds>(left, kWaitSlice);
      // The same incomplete counter goes to every pop of this call, and the timeout message
      // reports it.
      if (ops_.pop(stream_, static_cast<std::uint64_t>(slice.count()), &view, &incomplete) == am::kPopped)
        break;
      check_live_locked();
    }
    silent_ = false;
    auto lease = std::make_shared<Lease>(&ops_, view.handle);
    // Bits 16 to 23 of a GenICam pixel format code hold its bits per pixel. For example, Mono16 is
    // 0x01100007, and (0x01100007 >> 16) & 0xff gives 16.
    const std::int64_t bits = (view.pixel_format >> 16) & 0xff;
    // The Buffer points straight into the Aravis buffer, with the lease as owner, so the memory
    // stays valid until every holder lets go.
    auto buffer = std::make_shared<const Buffer>(
        bits, static_cast<std::int64_t>(view.size),
        std::span<const std::uint8_t>(view.data, static_cast<std::size_t>(view.size)), lease,
        static_cast<std::int64_t>(view.system_timestamp_ns));
    // out_ keeps the same shared_ptr, so requeue_buffer can recognise the buffer by pointer
    // identity.
    out_.emplace_back(buffer, std::move(lease));
    return buffer;
  }

  void requeue_buffer(const std::shared_ptr<const Buffer>& buffer) MYLO_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    check_live_locked();
    // Matching is by shared_ptr identity: only the object get_buffer returned is accepted, and a
    // Buffer copied into a new shared_ptr is not.
    const auto it = std::find_if(out_.begin(), out_.end(), [&](const auto& o) { return o.first == buffer; });
    if (!buffer || it == out_.end())
      throw ValueError("requeue_buffer: the device has not handed out this buffer");
    // Pushing back before setting returned matters. Without the flag, the lease's destructor would
    // also release a handle the stream now owns.
    ops_.push(stream_, it->second->handle);
    it->second->returned = true;
    out_.erase(it);
  }

  // Ends every wait at once, then releases the stream and the camera.
  void shut() MYLO_EXCLUDES(mu_) {
    // closing_ is atomic, so a get_buffer waiting under mu_ sees it without the lock. destroyed_
    // then stays true, and every later call throws OSError.
    closing_.store(true);
    MutexLock lock(mu_);
    stop_stream_locked();
    // The camera is closed only after its stream has stopped.
    if (camera_) ops_.close(camera_);
    camera_ = nullptr;
    destroyed_ = true;
  }

 private:
  void* open_locked() MYLO_REQUIRES(mu_) {
    // Checking liveness first means a destroyed camera is never reopened.
    check_live_locked();
    if (!camera_) {
      am::Error err{};
      camera_ = ops_.open(info_.id, &err);
      if (!camera_) throw OSError(fmt::format("{}: {}", name(), err.text));
    }
    return camera_;
  }
  void check_live_locked() const MYLO_REQUIRES(mu_) {
    if (destroyed_ || closing_.load())
      throw OSError(fmt::format("{} was destroyed (destroy_device)", name()));
  }
  // Buffers the caller still holds stay valid (their Aravis buffers are
  // freed with the last handle); the stream frees the others.
  void stop_stream_locked() MYLO_REQUIRES(mu_) {
    if (!stream_) return;
    // Clearing out_ before stopping releases the Aravis buffers nobody else holds while the stream
    // still exists.
    out_.clear();
    ops_.stop_stream(camera_, stream_, silent_);
    stream_ = nullptr;
    num_buffers_ = 0;
  }

  const am::Ops& ops_;
  const am::DeviceInfo info_;
  const AravisOptions options_;
  // closing_ sits outside mu_ because shut must set it while get_buffer holds the lock.
  std::atomic<bool> closing_{false};
  Mutex mu_;
  void* camera_ MYLO_GUARDED_BY(mu_) = nullptr;
  void* stream_ MYLO_GUARDED_BY(mu_) = nullptr;
  int num_buffers_ MYLO_GUARDED_BY(mu_) = 0;
  bool destroyed_ MYLO_GUARDED_BY(mu_) = false;
  // The last wait saw nothing at all arrive: the camera may be gone.
  bool silent_ MYLO_GUARDED_BY(mu_) = false;
  // Buffers handed out, kept alive until they come back (or the stream
  // stops), with the leases of their Aravis buffers.
  std::vector<std::pair<std::shared_ptr<const Buffer>, std::shared_ptr<Lease>>> out_ MYLO_GUARDED_BY(mu_);
};

// Nodes forward to the shared Camera. lookup keeps NodeAccess's default.
class AravisNodes : public NodeAccess {
 public:
  explicit AravisNodes(std::shared_ptr<Camera> camera) : camera_(std::move(camera)) {}
  bool has(const std::string& name) override { return camera_->has(name); }
  Value read(const std::string& name) override { return camera_->read(name); }
  void write(const std::string& name, const Value& value) override { camera_->write(name, value); }

 private:
  std::shared_ptr<Camera> camera_;
};

class AravisDevice : public Device {
 public:
  // The device and its node map share one Camera, which stays alive while either does.
  explicit AravisDevice(std::shared_ptr<Camera> camera)
      : camera_(std::move(camera)), nodemap_(std::make_shared<AravisNodes>(camera_)) {}

  std::string to_string() const override {
    const am::DeviceInfo& i = camera_->info();
    return fmt::format("{} {} (serial {}, {} {})", i.vendor, i.model, i.serial, i.protocol, i.address);
  }
  std::string id() const override { return camera_->info().id; }
  std::string serial() const override { return camera_->info().serial; }
  const NodeMap& nodemap() const override { return nodemap_; }
  void start_stream(int num_buffers) override { camera_->start_stream(num_buffers); }
  std::shared_ptr<const Buffer> get_buffer() override { return camera_->get_buffer(); }
  void requeue_buffer(const std::shared_ptr<const Buffer>& buffer) override {
    camera_->requeue_buffer(buffer);
  }

 private:
  std::shared_ptr<Camera> camera_;
  NodeMap nodemap_;
};

}  // namespace

// made holds weak pointers, so the back-end never keeps a camera alive. A camera whose devices are
// all gone is shut by its own destructor.
struct AravisBackend::State {
  AravisOptions options;
  Mutex mu;
  std::vector<std::weak_ptr<Camera>> made MYLO_GUARDED_BY(mu);
};

AravisBackend::AravisBackend(AravisOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

AravisBackend::~AravisBackend() = default;

// Calling this loads the library as a side effect and may throw OSError for a library that is
// present but unusable.
bool AravisBackend::available() { return load_module() != nullptr; }

std::vector<std::shared_ptr<Device>> AravisBackend::create_device() {
  const am::Ops* ops = load_module();
  // Without the library, create_device finds no camera and raises no error.
  if (!ops) return {};
  std::vector<am::DeviceInfo> found;
  am::Error err{};
  // A lambda without captures converts to the plain function pointer the C callback needs. found
  // travels through the context pointer.
  const auto add = [](void* context, const am::DeviceInfo* info) {
    static_cast<std::vector<am::DeviceInfo>*>(context)->push_back(*info);
  };
  // The search runs before state_->mu is taken, so a slow search does not block destroy_device.
  if (!ops->list(state_->options.addresses.c_str(), add, &found, &err))
    throw OSError(fmt::format("cannot look for cameras through Aravis: {}", err.text));
  std::vector<std::shared_ptr<Device>> devices;
  MutexLock lock(state_->mu);
  std::erase_if(state_->made, [](const std::weak_ptr<Camera>& w) { return w.expired(); });
  // Each call makes fresh Camera objects, even for cameras listed before. Earlier ones stay in
  // made until their handles go or destroy_device runs.
  for (const am::DeviceInfo& info : found) {
    auto camera = std::make_shared<Camera>(*ops, info, state_->options);
    state_->made.push_back(camera);
    devices.push_back(std::make_shared<AravisDevice>(std::move(camera)));
  }
  return devices;
}

// Strong references are taken under the lock, but shut runs outside it. shut may wait up to one
// wait slice for a camera's lock, and create_device must not be blocked meanwhile.
void AravisBackend::destroy_device() {
  std::vector<std::shared_ptr<Camera>> cameras;
  {
    MutexLock lock(state_->mu);
    for (const auto& w : state_->made)
      if (auto c = w.lock()) cameras.push_back(std::move(c));
    state_->made.clear();
  }
  // Devices from earlier create_device calls stay valid objects, but after this every call on them
  // throws OSError.
  for (const auto& c : cameras) c->shut();
}

}  // namespace mylo::lumbra::arena

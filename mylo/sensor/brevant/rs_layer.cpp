/*
 * Implements the rs device layer: how the back-end is chosen, a fake back-end that serves
 * synthetic or folder frames, and the config, pipeline and align objects the driver calls. A
 * config collects a StreamRequest, which is a serial plus the wanted stream profiles.
 * pipeline::start takes the first listed serial when none was chosen, asks the back-end to open a
 * DeviceStream, and reports each stream's intrinsics. wait_for_frames then blocks in the stream's
 * wait without holding the pipeline's lock, so stop can close the stream and end the wait. A fake
 * camera's state lives in a shared CameraState held by both the back-end and its open stream; its
 * atomic flags let tests make it busy or stall it mid-stream.
 */
#include "mylo/sensor/brevant/rs_layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <utility>

#include "mylo/sensor/camera_layer/backend_choice.hpp"
#include "mylo/sensor/camera_layer/fake_spec.hpp"
#include "mylo/sensor/camera_layer/folder_frames.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::brevant::rs {

// Any value other than depth gives "color", and likewise for format below.
std::string to_string(stream s) { return s == stream::depth ? "depth" : "color"; }
std::string to_string(format f) { return f == format::z16 ? "z16" : "bgr8"; }

namespace {

// {:g} drops trailing zeros, so 640.0f prints as "640".
std::string number(float v) { return fmt::format("{:g}", v); }

}  // namespace

// Prints the fields in declaration order and all five distortion coefficients.
std::string to_string(const intrinsics& in) {
  return fmt::format(
      "width {}, height {}, ppx {}, ppy {}, fx {}, fy {}, model {}, coeffs [{}, {}, {}, {}, {}]", in.width,
      in.height, number(in.ppx), number(in.ppy), number(in.fx), number(in.fy), in.model, number(in.coeffs[0]),
      number(in.coeffs[1]), number(in.coeffs[2]), number(in.coeffs[3]), number(in.coeffs[4]));
}

// Linear search over the started streams. start adds at most one profile per stream type, so the
// first match is the only one.
video_stream_profile pipeline_profile::get_stream(stream s) const {
  for (const auto& p : streams_)
    if (p.stream_type() == s) return p;
  throw KeyError(fmt::format("the pipeline has no {} stream", to_string(s)));
}

DeviceStream::~DeviceStream() = default;
Backend::~Backend() = default;

// ---- choosing the back-end ------------------------------------------------------------

namespace {

// Built on the first call; a function-local static is initialised once, even under concurrent
// first calls. The environment variable's text is parsed into a FakeBackend, and both remaining
// factories make a NoDeviceBackend.
camera_layer::BackendChoice<Backend>& choice() {
  static camera_layer::BackendChoice<Backend> c(
      "MYLO_FAKE_REALSENSE",
      [](std::string_view text) -> std::shared_ptr<Backend> { return FakeBackend::from_text(text); },
      []() -> std::shared_ptr<Backend> { return std::make_shared<NoDeviceBackend>(); },
      []() -> std::shared_ptr<Backend> { return std::make_shared<NoDeviceBackend>(); });
  return c;
}

}  // namespace

std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend) {
  return choice().set(std::move(backend));
}

std::shared_ptr<Backend> current_backend() { return choice().get(); }

// Has no camera, so any open fails with the same message a missing serial gets elsewhere.
std::shared_ptr<DeviceStream> NoDeviceBackend::open(const StreamRequest& request) {
  throw OSError(fmt::format("no RealSense camera with serial number '{}' is connected", request.serial));
}

// ---- the fake back-end ------------------------------------------------------------------

cv::Mat fake_color_image(int width, int height, int index) {
  // Both ramps below divide by the size minus one, so a size of 1 takes its own branch.
  MYLO_ASSERT(width > 0 && height > 0);
  cv::Mat im(height, width, CV_8UC3);
  // Gives each camera a distinct constant red: index 0 gives 60, index 1 gives 110, and index 4
  // wraps to 260 % 256 = 4.
  const int red = (60 + 50 * index) % 256;
  for (int y = 0; y < height; ++y) {
    auto* row = im.ptr<cv::Vec3b>(y);
    // Green climbs from 0 on the top row to 255 on the bottom row, using integer division.
    const int green = height > 1 ? 255 * y / (height - 1) : 0;
    for (int x = 0; x < width; ++x) {
      // Blue climbs from 0 on the left to 255 on the right. For example, x = 640 of 1280 gives 255
      // * 640 / 1279 = 127.
      const int blue = width > 1 ? 255 * x / (width - 1) : 0;
      row[x] = cv::Vec3b(static_cast<uchar>(blue), static_cast<uchar>(green), static_cast<uchar>(red));
    }
  }
  return im;
}

cv::Mat fake_depth_image(int width, int height) {
  MYLO_ASSERT(width > 0 && height > 0);
  cv::Mat im(height, width, CV_16U);
  // Width of the no-data strip: 1280 * 4 / 100 = 51 columns.
  const int hole = width * 4 / 100;
  for (int y = 0; y < height; ++y) {
    auto* row = im.ptr<std::uint16_t>(y);
    // The plane goes from 1100 at y = 0 to 800 on the last row. At 720 rows, y = 359 gives 1100 -
    // 300 * 359 / 719 = 1100 - 149 = 951.
    const int plane = height > 1 ? 1100 - 300 * y / (height - 1) : 1100;
    // Middle third by integer division: at 720 rows, rows 240 to 479.
    const bool box_row = y >= height / 3 && y < 2 * height / 3;
    for (int x = 0; x < width; ++x) {
      int v = plane;
      // At 1280 columns the box covers x from 426 to 852 and replaces the plane there.
      if (box_row && x >= width / 3 && x < 2 * width / 3) v = 600;
      // Applied last, so the empty strip wins over both the plane and the box.
      if (x < hole) v = 0;
      row[x] = static_cast<std::uint16_t>(v);
    }
  }
  return im;
}

namespace {

// A camera of the fake back-end, shared by the back-end and its stream.
struct CameraState {
  FakeCamera cam;
  int index = 0;
  // Set from FakeCamera::busy or by set_busy; open checks it.
  std::atomic<bool> busy{false};
  // Read on every pass of FakeStream::wait, so a change takes effect while a reader waits.
  std::atomic<bool> stalled{false};
  // Claimed atomically by FakeBackend::open and cleared by FakeStream::close. This is what makes a
  // second start on the same camera fail as busy.
  std::atomic<bool> in_use{false};  // a pipeline streams from it
};

// The principal point sits at the centre, and f = (width / 2) / tan(hfov / 2), with hfov in
// degrees halved into radians. A 1280-wide image with a 90-degree field gives f = 640 / tan(45°) =
// 640. Both axes share f.
intrinsics fake_intrinsics(int width, int height, double hfov_deg) {
  intrinsics in;
  in.width = width;
  in.height = height;
  in.ppx = static_cast<float>(width / 2.0);
  in.ppy = static_cast<float>(height / 2.0);
  const double f = (width / 2.0) / std::tan(hfov_deg * M_PI / 360.0);
  in.fx = static_cast<float>(f);
  in.fy = static_cast<float>(f);
  return in;
}

class FakeStream : public DeviceStream {
 public:
  // The stream paces itself to the fastest requested rate: 15 fps gives a period of 66'666'666 ns.
  // max(fps, 1) guards against dividing by zero when no stream is set.
  FakeStream(std::shared_ptr<CameraState> cam, const StreamRequest& req) : cam_(std::move(cam)), req_(req) {
    if (cam_->cam.folder) files_.emplace(*cam_->cam.folder);
    int fps = 0;
    if (req_.color) fps = std::max(fps, req_.color->fps());
    if (req_.depth) fps = std::max(fps, req_.depth->fps());
    period_ = std::chrono::nanoseconds(1'000'000'000LL / std::max(fps, 1));
    // The first paced set is due one period after the stream opens.
    next_due_ = std::chrono::steady_clock::now() + period_;
    // Synthetic images are built once, at the requested sizes, and reused for every set.
    if (!cam_->cam.folder) {
      if (req_.color) color_ = fake_color_image(req_.color->width(), req_.color->height(), cam_->index);
      if (req_.depth) depth_ = fake_depth_image(req_.depth->width(), req_.depth->height());
    }
  }
  ~FakeStream() override { close(); }

  intrinsics get_intrinsics(stream s) const override {
    const auto& p = s == stream::color ? req_.color : req_.depth;
    if (!p) throw KeyError(fmt::format("the pipeline has no {} stream", to_string(s)));
    // Colour and depth get different field-of-view angles, so their focal lengths differ even at
    // equal sizes.
    return fake_intrinsics(p->width(), p->height(), s == stream::color ? 69.0 : 87.0);
  }

  // Loops until a set may be delivered. Being closed wins over everything else. A set is due when
  // the camera is unpaced or next_due_ has passed, but a stall holds it back even then. The
  // deadline is checked only after the due test, so a set that falls due exactly at the deadline
  // is still delivered. A spurious wake-up just runs the loop again.
  frameset wait(std::chrono::steady_clock::time_point deadline) override MYLO_EXCLUDES(mu_) {
    MutexLock lk(mu_);
    for (;;) {
      if (closed_) throw OSError("the pipeline was stopped while waiting for frames");
      const auto now = std::chrono::steady_clock::now();
      const bool due = !cam_->cam.paced || now >= next_due_;
      if (due && !cam_->stalled.load()) break;
      if (now >= deadline) {
        throw OSError(fmt::format("no frame set arrived from camera '{}' in time", cam_->cam.serial));
      }
      // A stall is noticed again at the deadline (or when stopped).
      auto until = cam_->stalled.load() ? deadline : std::min(deadline, next_due_);
      // condition_variable_any works with this Mutex and releases it while sleeping, so close()
      // can take the lock, set closed_ and wake the reader.
      cv_.wait_until(mu_, until);
    }
    // Sets are numbered from 1, and the number also picks the folder frame below.
    ++number_;
    // A late reader gets the newest set at once, not a burst of old ones;
    // the next set comes a whole period after this one, however late it was
    // taken.
    next_due_ = std::chrono::steady_clock::now() + period_;
    frame color, depth;
    if (!files_) {
      // Synthetic sets share one unchanging buffer per stream (frames are
      // read-only).
      if (req_.color) color = frame(stream::color, color_);
      if (req_.depth) depth = frame(stream::depth, depth_);
    } else {
      // Set n reads folder frame n - 1.
      camera_layer::FolderFrames::Frame f = files_->frame(static_cast<std::size_t>(number_ - 1));
      if (req_.color) color = frame(stream::color, sized_color(std::move(f.bgr)));
      if (req_.depth) depth = frame(stream::depth, sized_depth(std::move(f.depth)));
    }
    return frameset(number_, std::move(color), std::move(depth));
  }

  // Marks the stream closed under the lock and notifies after unlocking, so woken readers can take
  // the lock at once. A second call, such as the destructor after an explicit close, returns
  // early, so in_use is cleared only once.
  void close() override MYLO_EXCLUDES(mu_) {
    {
      MutexLock lk(mu_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    // Frees the camera for a later open.
    cam_->in_use.store(false);
  }

 private:
  cv::Mat sized_color(cv::Mat im) const {
    const cv::Size size(req_.color->width(), req_.color->height());
    // The colour image is resized only when its size differs, with OpenCV's default interpolation.
    if (im.size() != size) cv::resize(im, im, size);
    return im;
  }
  cv::Mat sized_depth(cv::Mat im) const {
    const cv::Size size(req_.depth->width(), req_.depth->height());
    // A missing depth image becomes all zeros, meaning no data, at the requested size.
    if (im.empty()) return cv::Mat(size, CV_16U, cv::Scalar(0));
    // Uses the nearest pixel so depth values are never blended.
    if (im.size() != size) cv::resize(im, im, size, 0, 0, cv::INTER_NEAREST);
    return im;
  }

  // Shared with FakeBackend::State, so set_busy and set_stalled reach a running stream.
  std::shared_ptr<CameraState> cam_;
  StreamRequest req_;
  // Present only for folder cameras; it selects the branch in wait().
  std::optional<camera_layer::FolderFrames> files_;
  // Synthetic buffers handed out in every set without copying.
  cv::Mat color_, depth_;
  std::chrono::nanoseconds period_{};
  Mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ MYLO_GUARDED_BY(mu_) = false;
  // The number of the last delivered set, also used as the folder frame index.
  std::uint64_t number_ MYLO_GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point next_due_ MYLO_GUARDED_BY(mu_){};
};

}  // namespace

struct FakeBackend::State {
  // Holds a CameraState per camera, in list order.
  std::vector<std::shared_ptr<CameraState>> cameras;  // constant after construction

  // The first camera with that serial wins if serials repeat.
  std::shared_ptr<CameraState> find(const std::string& serial) const {
    for (const auto& c : cameras)
      if (c->cam.serial == serial) return c;
    return nullptr;
  }
};

// busy and stalled are copied into the atomics before the FakeCamera is moved. The list position
// becomes the camera index, which fixes its red value.
FakeBackend::FakeBackend(std::vector<FakeCamera> cameras) : state_(std::make_shared<State>()) {
  int index = 0;
  for (auto& c : cameras) {
    auto s = std::make_shared<CameraState>();
    s->busy.store(c.busy);
    s->stalled.store(c.stalled);
    s->cam = std::move(c);
    s->index = index++;
    state_->cameras.push_back(std::move(s));
  }
}

FakeBackend::~FakeBackend() = default;

std::shared_ptr<FakeBackend> FakeBackend::from_text(std::string_view text) {
  // The environment variable's name is passed along, presumably so parse errors can name it.
  const camera_layer::FakeSpec spec = camera_layer::parse_fake_spec("MYLO_FAKE_REALSENSE", text);
  std::vector<FakeCamera> cams;
  // Every camera gets a serial "fake" + i and shares the same folder, if one was given.
  for (int i = 0; i < spec.count; ++i)
    cams.push_back(FakeCamera{.serial = fmt::format("fake{}", i), .folder = spec.folder});
  return std::make_shared<FakeBackend>(std::move(cams));
}

void FakeBackend::set_busy(const std::string& serial, bool busy) {
  auto c = state_->find(serial);
  if (!c) throw KeyError(fmt::format("no fake camera '{}'", serial));
  // Only later open calls check busy; a stream that is already running keeps going.
  c->busy.store(busy);
}

void FakeBackend::set_stalled(const std::string& serial, bool stalled) {
  auto c = state_->find(serial);
  if (!c) throw KeyError(fmt::format("no fake camera '{}'", serial));
  c->stalled.store(stalled);
}

std::vector<std::string> FakeBackend::serials() const {
  std::vector<std::string> out;
  // Includes listed_only cameras, so discovery and pipeline::start see them.
  for (const auto& c : state_->cameras) out.push_back(c->cam.serial);
  return out;
}

bool FakeBackend::selectable(const std::string& serial) const {
  auto c = state_->find(serial);
  // Unknown and listed_only serials cannot be selected.
  return c && !c->cam.listed_only;
}

// Runs the checks in order: a serial that is missing or listed_only gives "no camera"; then the
// busy flag or an existing claim gives "busy". exchange claims the camera and tests it in one
// step, so two concurrent opens cannot both succeed. A busy camera short-circuits before exchange,
// so its claim is left untouched.
std::shared_ptr<DeviceStream> FakeBackend::open(const StreamRequest& request) {
  auto c = state_->find(request.serial);
  if (!c || c->cam.listed_only)
    throw OSError(fmt::format("no RealSense camera with serial number '{}' is connected", request.serial));
  if (c->busy.load() || c->in_use.exchange(true))
    throw OSError(fmt::format("RealSense camera '{}' is busy (in use elsewhere)", request.serial));
  try {
    return std::make_shared<FakeStream>(c, request);
  } catch (...) {
    // If building the stream throws, for example while opening its folder, the claim is released
    // so the camera is not left marked in use.
    c->in_use.store(false);
    throw;
  }
}

// ---- devices and configurations -----------------------------------------------------------

std::string device::get_info(camera_info info) const {
  // Only the serial number has a per-device answer; every other request gets the fixed name.
  return info == camera_info::serial_number ? serial_ : "RealSense camera";
}

device device_list::operator[](std::size_t index) const {
  if (index >= serials_.size())
    throw IndexError(fmt::format("device {} requested, {} connected", index, serials_.size()));
  return device(serials_[index]);
}

// The back-end is captured now; later set_backend calls do not affect this context.
context::context() : backend_(current_backend()) {}

// Asks the back-end each time, so the list reflects the cameras at the moment of the call.
device_list context::query_devices() const { return device_list(backend_->serials()); }

// Checks the back-end in force at the time of the call, then records the serial and marks a device
// as chosen.
void config::enable_device(const std::string& serial) {
  if (!current_backend()->selectable(serial))
    throw OSError(fmt::format("no RealSense camera with serial number '{}' is connected", serial));
  request_.serial = serial;
  device_enabled_ = true;
}

// Rejects sizes and rates outside 1 to 10000. The format check fails exactly when colour is paired
// with z16 or depth with bgr8. Enabling a stream again replaces its earlier profile. Intrinsics
// stay empty until start fills them.
void config::enable_stream(stream s, int width, int height, format f, int fps) {
  const auto in_range = [](int v) { return v >= 1 && v <= 10000; };
  if (!in_range(width) || !in_range(height) || !in_range(fps))
    throw ValueError(
        fmt::format("unusable {} stream: {} x {} at {} frames per second", to_string(s), width, height, fps));
  if ((s == stream::color) != (f == format::bgr8))
    throw ValueError(fmt::format("a {} stream in format {} is not offered", to_string(s), to_string(f)));
  video_stream_profile p(s, f, width, height, fps, {});
  (s == stream::color ? request_.color : request_.depth) = p;
}

// ---- pipeline ----------------------------------------------------------------------------

struct pipeline::Impl {
  // Fixed when the pipeline is made; copies of the handle share this Impl.
  std::shared_ptr<Backend> backend;
  Mutex mu;
  std::shared_ptr<DeviceStream> stream MYLO_GUARDED_BY(mu);  // null: not started
};

pipeline::pipeline() : impl_(std::make_shared<Impl>()) { impl_->backend = current_backend(); }

// The whole start runs under the lock, so two copies of one pipeline cannot both open a camera.
pipeline_profile pipeline::start(const config& cfg) {
  MutexLock lk(impl_->mu);
  if (impl_->stream) throw OSError("the pipeline is already started");
  StreamRequest req = cfg.request();
  if (!req.color && !req.depth) throw ValueError("the configuration enables no stream");
  if (!cfg.device_enabled()) {
    auto serials = impl_->backend->serials();
    if (serials.empty()) throw OSError("no RealSense camera is connected");
    // Takes the first listed serial, even a listed_only one, which open then rejects as not
    // connected.
    req.serial = serials.front();
  }
  // If open throws, stream stays null and the pipeline remains unstarted.
  auto s = impl_->backend->open(req);
  std::vector<video_stream_profile> profiles;
  // Colour comes first, then depth, each with intrinsics from the opened stream.
  for (const auto& p : {req.color, req.depth})
    if (p)
      profiles.emplace_back(p->stream_type(), p->get_format(), p->width(), p->height(), p->fps(),
                            s->get_intrinsics(p->stream_type()));
  // The stream is stored only after its intrinsics were read, so any throw above leaves the
  // pipeline unstarted.
  impl_->stream = std::move(s);
  return pipeline_profile(std::move(profiles));
}

frameset pipeline::wait_for_frames(unsigned timeout_ms) const {
  std::shared_ptr<DeviceStream> s;
  {
    MutexLock lk(impl_->mu);
    // Takes its own reference, which keeps the stream alive even if stop clears the pipeline
    // during the wait.
    s = impl_->stream;
  }
  if (!s) throw OSError("the pipeline is not started");
  // The wait holds no lock of the pipeline, so stop() can end it.
  return s->wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

// The stream is taken out under the lock but closed outside it. close wakes any reader blocked in
// wait_for_frames, which holds no pipeline lock.
void pipeline::stop() {
  std::shared_ptr<DeviceStream> s;
  {
    MutexLock lk(impl_->mu);
    s = std::move(impl_->stream);
    impl_->stream.reset();
  }
  if (!s) throw OSError("the pipeline is not started");
  s->close();
}

// ---- alignment ---------------------------------------------------------------------------

struct align::Pool {
  Mutex mu;
  std::vector<cv::Mat> mats MYLO_GUARDED_BY(mu);  // buffers handed out before
  // The pool keeps at most this many buffers.
  static constexpr std::size_t kMax = 4;

  // A size x type buffer that no frame holds any more, else a new one.
  cv::Mat get(cv::Size size, int type) MYLO_EXCLUDES(mu) {
    // A buffer is reused only if it matches in size and type and the pool holds its only
    // reference.
    MutexLock lk(mu);
    for (cv::Mat& m : mats) {
      // Only the pool holds it (read atomically: another thread may have
      // just released its reference); nobody else can gain one but the pool.
      if (m.size() == size && m.type() == type && m.u != nullptr && CV_XADD(&m.u->refcount, 0) == 1) return m;
    }
    // Nothing is free, so a new buffer is made. Once four are kept, new buffers overwrite slots in
    // turn: the fifth replaces slot 0 and the sixth slot 1. A replaced buffer lives on in any
    // frame that still holds it.
    cv::Mat m(size, type);
    if (mats.size() < kMax) {
      mats.push_back(m);
    } else {
      mats[next++ % kMax] = m;
    }
    return m;
  }
  std::size_t next MYLO_GUARDED_BY(mu) = 0;
};

align::align(stream to) : to_(to), pool_(std::make_shared<Pool>()) {}

// The frame being aligned to stays shared and unchanged. The other frame is passed through as it
// is when sizes already match, or else resampled into a pooled buffer.
frameset align::process(const frameset& set) const {
  const frame color = set.get_color_frame();
  const frame depth = set.get_depth_frame();
  if (!color || !depth) throw ValueError("alignment needs a frame set with colour and depth");
  const frame& target = to_ == stream::color ? color : depth;
  const frame& moved = to_ == stream::color ? depth : color;
  frame out = moved;
  if (moved.get_mat().size() != target.get_mat().size()) {
    // The buffer keeps the moved frame's type, for example CV_16U for depth. Because its size and
    // type already match, cv::resize writes into it instead of allocating.
    cv::Mat m = pool_->get(target.get_mat().size(), moved.get_mat().type());
    // Example: 640 x 480 depth aligned to 1280 x 720 colour is resized to 1280 x 720, taking the
    // nearest pixel.
    cv::resize(moved.get_mat(), m, m.size(), 0, 0, cv::INTER_NEAREST);
    out = frame(moved.get_stream_type(), m);
  }
  // Rebuilds the set with its original number, putting colour first whichever frame moved.
  return to_ == stream::color ? frameset(set.get_frame_number(), color, out)
                              : frameset(set.get_frame_number(), out, depth);
}

}  // namespace mylo::brevant::rs

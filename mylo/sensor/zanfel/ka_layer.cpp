/*
 * Implements the Azure Kinect device layer: default settings and their JSON override, a back-end
 * chosen once per process through BackendChoice, and the fake back-end. On connect,
 * AzureKinectSensor asks current_backend() for a Device, then forwards each capture to it. A
 * FakeDevice reaches its FakeBackend only through a shared pointer cell that the back-end's
 * destructor sets to null, so a camera outliving its back-end neither captures nor closes
 * anything. All fake state sits under one mutex.
 */
#include "mylo/sensor/zanfel/ka_layer.hpp"

#include <fmt/format.h>

#include <opencv2/imgproc.hpp>
#include <utility>

#include "mylo/sensor/camera_layer/backend_choice.hpp"
#include "mylo/sensor/camera_layer/fake_spec.hpp"
#include "mylo/sensor/camera_layer/folder_frames.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/value.hpp"

namespace mylo::zanfel::ka {

AzureKinectSensorConfig::AzureKinectSensorConfig()
    : config{
          {"camera_fps", "K4A_FRAMES_PER_SECOND_30"},
          {"color_format", "K4A_IMAGE_FORMAT_COLOR_MJPG"},
          {"color_resolution", "K4A_COLOR_RESOLUTION_1080P"},
          {"depth_delay_off_color_usec", "0"},
          {"depth_mode", "K4A_DEPTH_MODE_WFOV_2X2BINNED"},
          {"disable_streaming_indicator", "false"},
          {"subordinate_delay_off_master_usec", "0"},
          {"synchronized_images_only", "false"},
          {"wired_sync_mode", "K4A_WIRED_SYNC_MODE_STANDALONE"},
      } {}

AzureKinectSensorConfig read_azure_kinect_sensor_config(const std::string& path) {
  const Value doc = json_read_file(path);
  if (!doc.is_dict())
    throw ValueError(
        fmt::format("{}: a sensor configuration is a JSON object, not {}", path, doc.type_name()));
  // Starting from the defaults means names absent from the file keep their default. Names the
  // defaults lack are added as given.
  AzureKinectSensorConfig out;
  for (const auto& [key, value] : doc.as_dict()) {
    if (!key.is_str()) throw ValueError(fmt::format("{}: a setting name must be a text", path));
    if (!value.is_str())
      throw ValueError(
          fmt::format("{}: the setting '{}' must be a text, not {}", path, key.as_str(), value.type_name()));
    out.config[key.as_str()] = value.as_str();
  }
  return out;
}

Device::~Device() = default;
Backend::~Backend() = default;

std::unique_ptr<Device> NoDeviceBackend::open(const AzureKinectSensorConfig&, std::size_t) { return nullptr; }

// A camera of the fake back-end; it reaches the back-end only while it lives.
class FakeBackend::FakeDevice : public Device {
 public:
  FakeDevice(std::shared_ptr<FakeBackend*> owner, std::size_t index)
      : owner_(std::move(owner)), index_(index) {}
  ~FakeDevice() override {
    // The cell is null once the back-end is gone; then there is nothing left to close.
    if (*owner_) (*owner_)->close(index_);
  }
  std::optional<RGBDImage> capture_frame(bool align) override {
    if (!*owner_) return std::nullopt;
    return (*owner_)->capture(align);
  }

 private:
  std::shared_ptr<FakeBackend*> owner_;
  std::size_t index_;
};

struct FakeBackend::Folder {
  explicit Folder(const std::string& folder) : frames(folder) {}
  camera_layer::FolderFrames frames;
};

// Clears the cell shared by every FakeDevice before the members are destroyed.
FakeBackend::~FakeBackend() { *self_ = nullptr; }

void FakeBackend::push_frame(RGBDImage frame) {
  MutexLock lock(mutex_);
  queued_.push_back(std::move(frame));
}

void FakeBackend::drop_captures(int n) {
  MutexLock lock(mutex_);
  drop_ += n;
}

void FakeBackend::stream_folder(const std::string& folder) {
  // Built before locking, so the folder is scanned without holding the mutex. If it throws, the
  // current source and frame number stay as they were.
  auto frames = std::make_shared<const Folder>(folder);
  MutexLock lock(mutex_);
  folder_ = std::move(frames);
  // The new folder starts from its first frame.
  frame_no_ = 0;
}

std::shared_ptr<FakeBackend> FakeBackend::from_text(std::string_view text) {
  const camera_layer::FakeSpec spec = camera_layer::parse_fake_spec("MYLO_FAKE_AZURE_KINECT", text);
  auto fake = std::make_shared<FakeBackend>(static_cast<std::size_t>(spec.count));
  if (spec.folder) fake->stream_folder(*spec.folder);
  return fake;
}

std::vector<std::pair<AzureKinectSensorConfig, std::size_t>> FakeBackend::opened() const {
  MutexLock lock(mutex_);
  return opened_;
}

std::vector<bool> FakeBackend::captures() const {
  MutexLock lock(mutex_);
  return captures_;
}

std::size_t FakeBackend::open_count() const {
  MutexLock lock(mutex_);
  return open_.size();
}

std::unique_ptr<Device> FakeBackend::open(const AzureKinectSensorConfig& config, std::size_t index) {
  MutexLock lock(mutex_);
  // Every request is recorded, including refused ones, before the index and busy checks.
  opened_.emplace_back(config, index);
  if (index >= count_ || open_.count(index)) return nullptr;
  open_.insert(index);
  return std::make_unique<FakeDevice>(self_, index);
}

void FakeBackend::close(std::size_t index) {
  MutexLock lock(mutex_);
  open_.erase(index);
}

// Sources in order: a pending dropped capture, then queued frames, then the folder, then synthetic
// frames.
std::optional<RGBDImage> FakeBackend::capture(bool align) {
  std::shared_ptr<const Folder> folder;
  std::int64_t folder_frame = 0;
  {
    MutexLock lock(mutex_);
    // Every call is recorded, including those that deliver nothing.
    captures_.push_back(align);
    if (drop_ > 0) {
      --drop_;
      return std::nullopt;
    }
    if (!queued_.empty()) {
      RGBDImage f = std::move(queued_.front());
      queued_.pop_front();
      return f;
    }
    folder = folder_;
    // The number is taken and advanced under the lock, so each folder or synthetic capture, across
    // all cameras of the back-end, gets its own number. Dropped and queued captures do not advance
    // it.
    folder_frame = frame_no_++;
  }
  if (folder) {
    // Read without the lock: other cameras of the back-end go on meanwhile.
    camera_layer::FolderFrames::Frame ff = folder->frames.frame(static_cast<std::size_t>(folder_frame));
    RGBDImage f;
    // Folder images come in blue-green-red order; frames are delivered red-green-blue.
    cv::cvtColor(ff.bgr, f.color, cv::COLOR_BGR2RGB);
    // A frame without a depth file gets zero depth at the colour size.
    f.depth = ff.depth.empty() ? cv::Mat(f.color.size(), CV_16UC1, cv::Scalar(0)) : ff.depth;
    // Nearest-neighbour scaling keeps the depth values as they are. For example, a 3x2 depth map
    // scaled to 6x4 repeats each value over a 2x2 block.
    if (align && f.depth.size() != f.color.size())
      cv::resize(f.depth, f.depth, f.color.size(), 0, 0, cv::INTER_NEAREST);
    return f;
  }
  return synthetic(align, folder_frame);
}

RGBDImage FakeBackend::synthetic(bool align, std::int64_t frame_no) const {
  // The frame number wraps at 256; frame 257 draws like frame 1. In frame 1, pixel (x=3, y=2) gets
  // colour (4, 2, 100) and depth 504.
  const int i = static_cast<int>(frame_no % 256);
  RGBDImage f;
  f.color.create(color_size, CV_8UC3);
  for (int y = 0; y < f.color.rows; ++y)
    for (int x = 0; x < f.color.cols; ++x)
      f.color.at<cv::Vec3b>(y, x) = cv::Vec3b((x + i) % 256, y % 256, 100);
  // Aligned depth takes the colour size instead of depth_size.
  const cv::Size ds = align ? color_size : depth_size;
  f.depth.create(ds, CV_16UC1);
  for (int y = 0; y < f.depth.rows; ++y)
    for (int x = 0; x < f.depth.cols; ++x)
      f.depth.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(500 + x + i);
  return f;
}

namespace {

camera_layer::BackendChoice<Backend>& choice() {
  // A function-local static, built on the first call. Text from MYLO_FAKE_AZURE_KINECT makes a
  // FakeBackend, and both remaining makers give the no-device back-end.
  static camera_layer::BackendChoice<Backend> c(
      "MYLO_FAKE_AZURE_KINECT",
      [](std::string_view text) -> std::shared_ptr<Backend> { return FakeBackend::from_text(text); },
      []() -> std::shared_ptr<Backend> { return std::make_shared<NoDeviceBackend>(); },
      []() -> std::shared_ptr<Backend> { return std::make_shared<NoDeviceBackend>(); });
  return c;
}

}  // namespace

std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> b) { return choice().set(std::move(b)); }

std::shared_ptr<Backend> current_backend() { return choice().get(); }

AzureKinectSensor::AzureKinectSensor(AzureKinectSensorConfig config) : config_(std::move(config)) {}
AzureKinectSensor::~AzureKinectSensor() = default;

bool AzureKinectSensor::connect(std::size_t index) {
  // The old camera is released before opening, so reconnecting to the same fake index finds it
  // free instead of busy.
  device_.reset();
  // current_backend() may throw here on its first use, when the environment variable holds a bad
  // spec.
  device_ = current_backend()->open(config_, index);
  return device_ != nullptr;
}

std::optional<RGBDImage> AzureKinectSensor::capture_frame(bool align_depth_to_color) {
  if (!device_) return std::nullopt;
  return device_->capture_frame(align_depth_to_color);
}

}  // namespace mylo::zanfel::ka

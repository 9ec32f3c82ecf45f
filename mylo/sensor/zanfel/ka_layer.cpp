#include "mylo/sensor/zanfel/ka_layer.hpp"

#include <fmt/format.h>

#include <atomic>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/image_file.hpp"
#include "mylo/utils/tramble/values/json.hpp"
#include "mylo/utils/tramble/values/path.hpp"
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

FakeBackend::~FakeBackend() { *self_ = nullptr; }

void FakeBackend::push_frame(RGBDImage frame) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(frame));
}

void FakeBackend::drop_captures(int n) {
  std::lock_guard lock(mutex_);
  drop_ += n;
}

void FakeBackend::stream_folder(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& p : path_glob(path_join(folder, "image/*")))
    if (path_isfile(p)) files.emplace_back(p, path_pair(p, folder, "image/*", "depth/*"));
  if (files.empty())
    throw FileNotFoundError(fmt::format("no colour images under '{}'", path_join(folder, "image")));
  std::lock_guard lock(mutex_);
  files_ = std::move(files);
  frame_no_ = 0;
}

namespace {

RGBDImage read_pair(const std::string& color_path, const std::string& depth_path) {
  RGBDImage f;
  const cv::Mat bgr = read_image_file_on_demand(color_path, cv::IMREAD_COLOR);
  if (bgr.empty()) throw ValueError(fmt::format("'{}' is no readable colour image", color_path));
  cv::cvtColor(bgr, f.color, cv::COLOR_BGR2RGB);
  if (!path_isfile(depth_path)) {
    f.depth = cv::Mat(f.color.size(), CV_16UC1, cv::Scalar(0));
    return f;
  }
  f.depth = read_image_file_on_demand(depth_path, cv::IMREAD_UNCHANGED);
  if (f.depth.empty() || f.depth.type() != CV_16UC1)
    throw ValueError(fmt::format("'{}' is no readable 16-bit one-channel depth image", depth_path));
  return f;
}

}  // namespace

std::vector<std::pair<AzureKinectSensorConfig, std::size_t>> FakeBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<bool> FakeBackend::captures() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

std::size_t FakeBackend::open_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::unique_ptr<Device> FakeBackend::open(const AzureKinectSensorConfig& config, std::size_t index) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(config, index);
  if (index >= count_ || open_.count(index)) return nullptr;
  open_.insert(index);
  return std::make_unique<FakeDevice>(self_, index);
}

void FakeBackend::close(std::size_t index) {
  std::lock_guard lock(mutex_);
  open_.erase(index);
}

std::optional<RGBDImage> FakeBackend::capture(bool align) {
  std::lock_guard lock(mutex_);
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
  if (!files_.empty()) {
    const auto& [color_path, depth_path] = files_[static_cast<std::size_t>(frame_no_++) % files_.size()];
    RGBDImage f = read_pair(color_path, depth_path);
    if (align && f.depth.size() != f.color.size())
      cv::resize(f.depth, f.depth, f.color.size(), 0, 0, cv::INTER_NEAREST);
    return f;
  }
  const int i = static_cast<int>(frame_no_++ % 256);
  RGBDImage f;
  f.color.create(color_size, CV_8UC3);
  for (int y = 0; y < f.color.rows; ++y)
    for (int x = 0; x < f.color.cols; ++x)
      f.color.at<cv::Vec3b>(y, x) = cv::Vec3b((x + i) % 256, y % 256, 100);
  const cv::Size ds = align ? color_size : depth_size;
  f.depth.create(ds, CV_16UC1);
  for (int y = 0; y < f.depth.rows; ++y)
    for (int x = 0; x < f.depth.cols; ++x)
      f.depth.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(500 + x + i);
  return f;
}

namespace {
std::atomic<std::shared_ptr<Backend>>& current() {
  static std::atomic<std::shared_ptr<Backend>> b{std::make_shared<NoDeviceBackend>()};
  return b;
}
}  // namespace

std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> b) {
  if (!b) b = std::make_shared<NoDeviceBackend>();
  return current().exchange(std::move(b));
}

std::shared_ptr<Backend> backend() { return current().load(); }

AzureKinectSensor::AzureKinectSensor(AzureKinectSensorConfig config) : config_(std::move(config)) {}
AzureKinectSensor::~AzureKinectSensor() = default;

bool AzureKinectSensor::connect(std::size_t index) {
  device_.reset();
  device_ = backend()->open(config_, index);
  return device_ != nullptr;
}

std::optional<RGBDImage> AzureKinectSensor::capture_frame(bool align_depth_to_color) {
  if (!device_) return std::nullopt;
  return device_->capture_frame(align_depth_to_color);
}

}  // namespace mylo::zanfel::ka

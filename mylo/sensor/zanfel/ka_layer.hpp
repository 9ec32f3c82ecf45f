// ka: the small device layer of ours through which the Azure Kinect driver
// reaches its camera. It offers what the driver relies on and nothing more:
//
//   AzureKinectSensorConfig            the camera's settings, as the names and
//                                      texts of the JSON sensor configuration
//                                      file (an object of text values)
//   read_azure_kinect_sensor_config    reads such a file
//   AzureKinectSensor                  connect(index) -> bool, then
//                                      capture_frame(align) -> an optional
//                                      colour (RGB, 8-bit) and depth (16-bit)
//                                      pair
//
// Back-ends. Where the camera comes from is chosen once per process (the
// seam all camera layers share, sensor/camera_layer/backend_choice.hpp): a
// back-end set in code with set_backend(), else the environment variable
// MYLO_FAKE_AZURE_KINECT ("N": N synthetic cameras; "N:<folder>": N cameras
// streaming the colour/depth image folder <folder> in a loop), else the
// back-end that finds no camera (connect answers false). The fake back-end
// (FakeBackend) gives synthetic frames, frames the test hands it or the
// frames of an image/depth folder, and can be told to deliver no capture.
//
// Threads: a sensor object is used by one thread at a time; the back-end may
// be shared by sensors on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/mutex.hpp"

namespace mylo::zanfel::ka {

// The camera's settings by name ("color_resolution", "depth_mode", ...), each
// a text as the configuration file writes it. Default-constructed: the
// camera's default settings (colour MJPG 1080p, depth WFOV 2x2 binned, 30
// frames per second, standalone).
struct MYLO_API AzureKinectSensorConfig {
  AzureKinectSensorConfig();
  std::map<std::string, std::string> config;
};

// Reads the sensor configuration file at `path`: a JSON object whose values
// are texts; every name it holds replaces the default of that name.
// FileNotFoundError / OSError when it cannot be read, ValueError naming the
// file when it is not such an object.
MYLO_API AzureKinectSensorConfig read_azure_kinect_sensor_config(const std::string& path);

// One capture: colour rows x columns x 3 in red-green-blue order (8-bit) and
// depth rows x columns (16-bit, millimetres, 0 = no data).
struct MYLO_API RGBDImage {
  cv::Mat color;
  cv::Mat depth;
};

// An open camera of a back-end; closed when the object goes.
class MYLO_API Device {
 public:
  virtual ~Device();
  // The next capture, or none when the camera delivered none. `align`: the
  // depth image mapped onto the colour camera (colour size).
  virtual std::optional<RGBDImage> capture_frame(bool align) = 0;
};

class MYLO_API Backend {
 public:
  virtual ~Backend();
  // Opens camera `index` with `config`; null when there is no such camera or
  // it cannot be opened (already open, for one).
  virtual std::unique_ptr<Device> open(const AzureKinectSensorConfig& config, std::size_t index) = 0;
};

// Finds no camera.
class MYLO_API NoDeviceBackend : public Backend {
 public:
  std::unique_ptr<Device> open(const AzureKinectSensorConfig& config, std::size_t index) override;
};

// Cameras 0 .. count-1, each open at most once at a time. Colour captures are
// color_size; the depth is depth_size, or color_size when aligned. Frame i
// (from 0, counted per back-end) of the synthetic source: colour pixel (x, y)
// = (x + i, y, 100) mod 256 in red-green-blue order, depth = 500 + x + i.
class MYLO_API FakeBackend : public Backend {
 public:
  explicit FakeBackend(std::size_t count = 1) : count_(count) {}
  // Cameras still open then deliver no capture.
  ~FakeBackend() override;
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  cv::Size color_size{64, 48};
  cv::Size depth_size{32, 24};

  // Frames handed out before the others, each once, in order.
  void push_frame(RGBDImage frame);
  // From now on the frames of the capture folder `folder` (colour
  // image/<name>, depth depth/<name>, names in sorted order, in a loop from
  // the first) take the place of the synthetic ones; a colour image without
  // depth file gets depth 0, an 8-bit depth image is widened to 16 bits.
  // FileNotFoundError when the folder holds no colour image; a file that
  // cannot be read makes its capture fail with ValueError naming it.
  void stream_folder(const std::string& folder);
  // From the text of MYLO_FAKE_AZURE_KINECT: "N" gives N synthetic cameras,
  // "N:<folder>" N cameras streaming <folder>. ValueError for any other text
  // or N above 64; FileNotFoundError as stream_folder.
  static std::shared_ptr<FakeBackend> from_text(std::string_view text);
  // The next `n` captures deliver nothing.
  void drop_captures(int n);

  // What was asked of it: the configurations and indices of every open, and
  // the align flag of every capture.
  std::vector<std::pair<AzureKinectSensorConfig, std::size_t>> opened() const;
  std::vector<bool> captures() const;
  // Cameras open now.
  std::size_t open_count() const;

  std::unique_ptr<Device> open(const AzureKinectSensorConfig& config, std::size_t index) override;

 private:
  class FakeDevice;
  struct Folder;
  std::optional<RGBDImage> capture(bool align) MYLO_EXCLUDES(mutex_);
  RGBDImage synthetic(bool align, std::int64_t frame_no) const;
  void close(std::size_t index) MYLO_EXCLUDES(mutex_);

  const std::size_t count_;
  mutable Mutex mutex_;
  std::shared_ptr<FakeBackend*> self_ = std::make_shared<FakeBackend*>(this);
  std::set<std::size_t> open_ MYLO_GUARDED_BY(mutex_);
  std::deque<RGBDImage> queued_ MYLO_GUARDED_BY(mutex_);
  std::shared_ptr<const Folder> folder_ MYLO_GUARDED_BY(mutex_);  // null: synthetic frames
  int drop_ MYLO_GUARDED_BY(mutex_) = 0;
  std::int64_t frame_no_ MYLO_GUARDED_BY(mutex_) = 0;
  std::vector<std::pair<AzureKinectSensorConfig, std::size_t>> opened_ MYLO_GUARDED_BY(mutex_);
  std::vector<bool> captures_ MYLO_GUARDED_BY(mutex_);
};

// Sets the back-end of this process (null: the no-device back-end); returns
// the one it replaces (null when none was chosen yet). Sensors connected
// before keep their camera.
MYLO_API std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend);
// The back-end in force, chosen on first use (see the top). ValueError when
// MYLO_FAKE_AZURE_KINECT holds something else than "N" or "N:<folder>",
// FileNotFoundError when its folder holds no colour image.
MYLO_API std::shared_ptr<Backend> current_backend();

class MYLO_API AzureKinectSensor {
 public:
  explicit AzureKinectSensor(AzureKinectSensorConfig config);
  ~AzureKinectSensor();
  AzureKinectSensor(const AzureKinectSensor&) = delete;
  AzureKinectSensor& operator=(const AzureKinectSensor&) = delete;

  const AzureKinectSensorConfig& config() const { return config_; }
  // Opens camera `index` of the back-end; false when it cannot. A connected
  // sensor first releases its camera.
  bool connect(std::size_t index);
  bool connected() const { return device_ != nullptr; }
  // The next capture; none when it delivers none or the sensor is not
  // connected.
  std::optional<RGBDImage> capture_frame(bool align_depth_to_color);

 private:
  AzureKinectSensorConfig config_;
  std::unique_ptr<Device> device_;
};

}  // namespace mylo::zanfel::ka

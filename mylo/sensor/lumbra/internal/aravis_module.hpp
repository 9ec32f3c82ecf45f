// The camera side of libmylo_lumbra_aravis.so, the library that links
// Aravis (GigE Vision and USB3 Vision cameras) and is opened the first time
// a camera is looked for, so that a program that looks for none maps neither
// glib nor Aravis. Plain functions on opaque handles: the library links
// nothing of mylo, and every failure comes back as a text in an Error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/internal_library.hpp"

namespace mylo::lumbra::aravis_module {

// The text of a failure; empty when the call succeeded.
struct Error {
  char text[1024];
};

// One camera found.
struct DeviceInfo {
  char id[256];  // what open() takes
  char serial[128];
  char vendor[128];
  char model[128];
  char address[128];  // network address or USB bus position
  char protocol[32];  // "GigEVision", "USB3Vision"
};

enum FeatureKind : std::int32_t {
  kMissing = 0,  // the camera has no such feature
  kInteger,
  kFloat,
  kText,  // a string feature
  kBoolean,
  kEnumeration,  // read and written by entry name
  kOther,        // a command or category: neither read nor written
};

struct FeatureValue {
  std::int32_t kind;
  std::int64_t integer;  // kInteger, kBoolean (0 / 1)
  double real;           // kFloat
  char text[256];        // kText, kEnumeration
};

// Results of write().
enum WriteResult : std::int32_t {
  kWritten = 0,
  kFailed = 1,    // Error holds the camera's message
  kNotEntry = 2,  // an enumeration without that entry: Error lists the entries offered
};

// A filled buffer popped from a stream: the caller owns it until it goes to
// push() or release().
struct BufferView {
  void* handle;
  const std::uint8_t* data;
  std::uint64_t size;          // bytes received
  std::uint32_t pixel_format;  // GenICam PFNC code; bits per pixel in bits 16..23
  std::int32_t width, height;
  std::uint64_t frame_id;
  std::uint64_t system_timestamp_ns;  // when the host received it
};

// Results of pop().
enum PopResult : std::int32_t {
  kPopped = 0,
  kTimedOut = 1,  // no complete buffer within the time-out
};

struct Ops {
  static constexpr std::uint32_t kVersion = 1;
  tramble::InternalLibraryHeader header;
  // Looks for cameras on every interface (`addresses` null or empty), or at
  // the comma-separated network addresses given; found(context, info) once
  // per camera. False with `err` set when looking fails.
  bool (*list)(const char* addresses, void (*found)(void* context, const DeviceInfo* info), void* context,
               Error* err);
  // Opens the camera `id` (an id from list(), or an address); null with
  // `err` set.
  void* (*open)(const char* id, Error* err);
  void (*close)(void* camera);
  // What kind of feature `name` is (kMissing when the camera lacks it).
  std::int32_t (*feature_kind)(void* camera, const char* name);
  bool (*read)(void* camera, const char* name, FeatureValue* out, Error* err);
  std::int32_t (*write)(void* camera, const char* name, const FeatureValue* value, Error* err);
  // Creates a stream with `n_buffers` buffers of the camera's payload size
  // and starts acquisition (continuous). Null with `err` set.
  void* (*start_stream)(void* camera, int n_buffers, Error* err);
  // The newest complete buffer that arrives within `timeout_us`; buffers
  // with missing packets go back to the stream, counted in `incomplete`.
  std::int32_t (*pop)(void* stream, std::uint64_t timeout_us, BufferView* out, std::uint32_t* incomplete);
  // A popped buffer back to the stream's pool.
  void (*push)(void* stream, void* buffer);
  // A popped buffer freed (its stream is gone or not taking it back).
  void (*release)(void* buffer);
  // Stops acquisition (errors ignored: the camera may be gone; not asked at
  // all when `camera_silent`, so a camera that stopped answering does not
  // hold the caller through the protocol's retries) and frees the stream
  // with the buffers it holds.
  void (*stop_stream)(void* camera, void* stream, bool camera_silent);
};

inline constexpr char kLibrary[] = "libmylo_lumbra_aravis.so";
inline constexpr char kEntry[] = "mylo_lumbra_aravis_module";

}  // namespace mylo::lumbra::aravis_module

extern "C" MYLO_API const mylo::lumbra::aravis_module::Ops* mylo_lumbra_aravis_module();

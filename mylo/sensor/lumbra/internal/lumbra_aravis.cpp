// Aravis behind plain functions: camera discovery, features, streams and
// buffers. Opened on first use by the time-of-flight device layer
// (arena_aravis.cpp). Every GError becomes the text of an Error.
#include <arv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mylo/sensor/lumbra/internal/aravis_module.hpp"

namespace mylo::lumbra::aravis_module {
namespace {

// snprintf truncates to n - 1 characters and always ends the text with a NUL when n > 0; a null
// text becomes empty.
void copy_text(char* out, std::size_t n, const char* text) { std::snprintf(out, n, "%s", text ? text : ""); }

void set_error(Error* err, const std::string& text) { copy_text(err->text, sizeof err->text, text.c_str()); }

// Takes over `e` (freed); true when there was one.
bool take(GError* e, Error* err, const char* what) {
  if (!e) return false;
  // The message reads "<what>: <Aravis message>", or "unknown error" when the GError carries none.
  set_error(err, std::string(what) + ": " + (e->message ? e->message : "unknown error"));
  g_error_free(e);
  return true;
}

ArvCamera* as_camera(void* c) { return static_cast<ArvCamera*>(c); }
ArvStream* as_stream(void* s) { return static_cast<ArvStream*>(s); }

bool list(const char* addresses, void (*found)(void*, const DeviceInfo*), void* context, Error* err) {
  // Cleared first, so an empty text tells the caller the call succeeded.
  err->text[0] = '\0';
  if (addresses == nullptr || *addresses == '\0') {
    // Discovery across every interface Aravis knows; found() gets one record per camera Aravis
    // lists.
    arv_update_device_list();
    const unsigned n = arv_get_n_devices();
    for (unsigned i = 0; i < n; ++i) {
      DeviceInfo info{};
      copy_text(info.id, sizeof info.id, arv_get_device_id(i));
      copy_text(info.serial, sizeof info.serial, arv_get_device_serial_nbr(i));
      copy_text(info.vendor, sizeof info.vendor, arv_get_device_vendor(i));
      copy_text(info.model, sizeof info.model, arv_get_device_model(i));
      copy_text(info.address, sizeof info.address, arv_get_device_address(i));
      copy_text(info.protocol, sizeof info.protocol, arv_get_device_protocol(i));
      found(context, &info);
    }
    return true;
  }
  // Cameras at the addresses given: each asked directly, so nothing is sent
  // to any other address. One that does not answer is not listed.
  std::string all(addresses);
  std::size_t at = 0;
  // The loop also runs with at equal to the length, so the last segment after the final comma is
  // handled. For "a, b," the segments are "a", " b" (trimmed to "b") and "", which is skipped.
  while (at <= all.size()) {
    std::size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string address = all.substr(at, comma - at);
    at = comma + 1;
    // Trims spaces on both ends; a segment of only spaces becomes empty and is skipped.
    address.erase(0, address.find_first_not_of(' '));
    address.erase(address.find_last_not_of(' ') + 1);
    if (address.empty()) continue;
    GError* e = nullptr;
    ArvCamera* cam = arv_camera_new(address.c_str(), &e);
    // A failure to connect is not reported: that address is simply left out of the list.
    if (e) g_error_free(e);
    if (!cam) continue;
    // Reads one text property of the open camera. An error counts as an empty text.
    const auto text = [&](const char* (*get)(ArvCamera*, GError**)) {
      GError* ge = nullptr;
      const char* v = get(cam, &ge);
      if (ge) g_error_free(ge);
      return std::string(v ? v : "");
    };
    DeviceInfo info{};
    // The address itself is the id, so open() later reaches the same camera at the same address.
    copy_text(info.id, sizeof info.id, address.c_str());
    copy_text(info.serial, sizeof info.serial, text(arv_camera_get_device_serial_number).c_str());
    copy_text(info.vendor, sizeof info.vendor, text(arv_camera_get_vendor_name).c_str());
    copy_text(info.model, sizeof info.model, text(arv_camera_get_model_name).c_str());
    copy_text(info.address, sizeof info.address, address.c_str());
    // Any device that is not GigE Vision is labelled USB3Vision.
    copy_text(info.protocol, sizeof info.protocol,
              ARV_IS_GV_DEVICE(arv_camera_get_device(cam)) ? "GigEVision" : "USB3Vision");
    // The camera is released before found() is called: list only reports, and open() makes a new
    // connection.
    g_object_unref(cam);
    found(context, &info);
  }
  return true;
}

void* open(const char* id, Error* err) {
  err->text[0] = '\0';
  GError* e = nullptr;
  ArvCamera* cam = arv_camera_new(id, &e);
  if (!cam) {
    // Aravis may fail without a GError, so a fixed text stands in for its message.
    if (!take(e, err, "cannot open the camera")) set_error(err, "cannot open the camera");
    return nullptr;
  }
  // A GError alongside a camera that did open is dropped, and the open counts as a success.
  if (e) g_error_free(e);
  return cam;
}

void close(void* camera) {
  if (camera) g_object_unref(as_camera(camera));
}

// Null when the camera has no such feature, which kind_of turns into kMissing.
ArvGcNode* node_of(void* camera, const char* name) {
  return arv_device_get_feature(arv_camera_get_device(as_camera(camera)), name);
}

std::int32_t kind_of(ArvGcNode* node) {
  if (!node) return kMissing;
  // The tests run in a fixed order, and a node that matches more than one type takes the first
  // kind tested.
  if (ARV_IS_GC_ENUMERATION(node)) return kEnumeration;
  if (ARV_IS_GC_BOOLEAN(node)) return kBoolean;
  if (ARV_IS_GC_INTEGER(node)) return kInteger;
  if (ARV_IS_GC_FLOAT(node)) return kFloat;
  if (ARV_IS_GC_STRING(node)) return kText;
  return kOther;
}

std::int32_t feature_kind(void* camera, const char* name) { return kind_of(node_of(camera, name)); }

bool read(void* camera, const char* name, FeatureValue* out, Error* err) {
  err->text[0] = '\0';
  ArvGcNode* node = node_of(camera, name);
  *out = FeatureValue{};
  // The whole value is zeroed and its kind is set even when reading fails, so the caller can tell
  // a missing feature (kMissing) from a command or category (kOther).
  out->kind = kind_of(node);
  GError* e = nullptr;
  switch (out->kind) {
    case kEnumeration:
      copy_text(out->text, sizeof out->text,
                arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &e));
      break;
    case kBoolean:
      out->integer = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &e) ? 1 : 0;
      break;
    case kInteger:
      out->integer = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &e);
      break;
    case kFloat:
      out->real = arv_gc_float_get_value(ARV_GC_FLOAT(node), &e);
      break;
    case kText:
      copy_text(out->text, sizeof out->text, arv_gc_string_get_value(ARV_GC_STRING(node), &e));
      break;
    case kMissing:
      set_error(err, "no such feature");
      return false;
    default:
      set_error(err, "the feature holds no value");
      return false;
  }
  // The getters report failure only through e, so any GError turns the read into false with
  // "cannot read it: ...".
  return !take(e, err, "cannot read it");
}

std::int32_t write(void* camera, const char* name, const FeatureValue* value, Error* err) {
  err->text[0] = '\0';
  ArvGcNode* node = node_of(camera, name);
  const std::int32_t kind = kind_of(node);
  GError* e = nullptr;
  // Integers, booleans and floats count as numbers for boolean and float features.
  const bool number = value->kind == kInteger || value->kind == kBoolean || value->kind == kFloat;
  switch (kind) {
    case kEnumeration: {
      if (value->kind != kText && value->kind != kEnumeration) {
        set_error(err, "an enumeration is written by entry name");
        return kFailed;
      }
      guint n = 0;
      // The entries offered are checked before writing, so a bad name comes back as kNotEntry with
      // the choices listed, e.g. "Mono8, Mono16".
      const char** entries = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &n, &e);
      if (take(e, err, "cannot list its entries")) return kFailed;
      std::string offered;
      bool present = false;
      for (guint i = 0; i < n; ++i) {
        if (std::strcmp(entries[i], value->text) == 0) present = true;
        offered += (i ? ", " : "") + std::string(entries[i]);
      }
      // Only the array is freed here; the entry strings it points to are not freed.
      g_free(entries);
      if (!present) {
        set_error(err, offered);
        return kNotEntry;
      }
      arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), value->text, &e);
      break;
    }
    case kBoolean:
      if (!number) {
        set_error(err, "a boolean feature takes a number");
        return kFailed;
      }
      arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value->integer != 0, &e);
      break;
    case kInteger:
      // An integer feature takes an integer or a boolean value, never a float.
      if (value->kind != kInteger && value->kind != kBoolean) {
        set_error(err, "an integer feature takes a whole number");
        return kFailed;
      }
      arv_gc_integer_set_value(ARV_GC_INTEGER(node), value->integer, &e);
      break;
    case kFloat:
      if (!number) {
        set_error(err, "a float feature takes a number");
        return kFailed;
      }
      arv_gc_float_set_value(ARV_GC_FLOAT(node),
                             value->kind == kFloat ? value->real : static_cast<double>(value->integer), &e);
      break;
    case kText:
      if (value->kind != kText) {
        set_error(err, "a string feature takes a text");
        return kFailed;
      }
      arv_gc_string_set_value(ARV_GC_STRING(node), value->text, &e);
      break;
    case kMissing:
      set_error(err, "no such feature");
      return kFailed;
    default:
      set_error(err, "the feature holds no value");
      return kFailed;
  }
  return take(e, err, "cannot write it") ? kFailed : kWritten;
}

void* start_stream(void* camera, int n_buffers, Error* err) {
  err->text[0] = '\0';
  ArvCamera* cam = as_camera(camera);
  GError* e = nullptr;
  // The payload size sets the size of every buffer, so a zero payload is refused before any stream
  // exists.
  const guint payload = arv_camera_get_payload(cam, &e);
  if (take(e, err, "cannot read the payload size")) return nullptr;
  if (payload == 0) {
    set_error(err, "the camera announces an empty payload");
    return nullptr;
  }
  ArvStream* stream = arv_camera_create_stream(cam, nullptr, nullptr, &e);
  if (!stream) {
    if (!take(e, err, "cannot create a stream")) set_error(err, "cannot create a stream");
    return nullptr;
  }
  if (e) g_error_free(e);
  // At least one buffer is always queued, even when n_buffers is zero or negative.
  for (int i = 0; i < std::max(n_buffers, 1); ++i)
    arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
  // If setting the mode fails, acquisition is never started. Either failure frees the stream and
  // returns null with err set.
  arv_camera_set_acquisition_mode(cam, ARV_ACQUISITION_MODE_CONTINUOUS, &e);
  if (!take(e, err, "cannot set continuous acquisition")) {
    arv_camera_start_acquisition(cam, &e);
    if (!take(e, err, "cannot start acquisition")) return stream;
  }
  g_object_unref(stream);
  return nullptr;
}

void fill(ArvBuffer* b, BufferView* out) {
  std::size_t size = 0;
  // The data pointer stays valid only while the caller holds the buffer, until push() or
  // release().
  const void* data = arv_buffer_get_data(b, &size);
  out->handle = b;
  out->data = static_cast<const std::uint8_t*>(data);
  out->size = size;
  out->pixel_format = arv_buffer_get_image_pixel_format(b);
  out->width = arv_buffer_get_image_width(b);
  out->height = arv_buffer_get_image_height(b);
  out->frame_id = arv_buffer_get_frame_id(b);
  out->system_timestamp_ns = arv_buffer_get_system_timestamp(b);
}

std::int32_t pop(void* stream_handle, std::uint64_t timeout_us, BufferView* out, std::uint32_t* incomplete) {
  ArvStream* stream = as_stream(stream_handle);
  // g_get_monotonic_time is in microseconds, matching timeout_us. Each wait uses only the time
  // left, so incomplete buffers do not stretch the whole wait.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_us);
  ArvBuffer* got = nullptr;
  while (!got) {
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return kTimedOut;
    ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, static_cast<guint64>(left));
    if (!b) return kTimedOut;
    if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
      got = b;
    } else {
      // The count is added to the caller's value and never reset here. The buffer goes back so the
      // pool does not shrink.
      ++*incomplete;
      arv_stream_push_buffer(stream, b);
    }
  }
  // Buffers filled meanwhile: keep the newest complete one, so a slow
  // reader gets the latest picture rather than an old one.
  while (ArvBuffer* b = arv_stream_try_pop_buffer(stream)) {
    if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
      // The older complete buffer goes back to the pool. With complete buffers A, B and C queued,
      // A and B are pushed back and C is returned.
      arv_stream_push_buffer(stream, got);
      got = b;
    } else {
      ++*incomplete;
      arv_stream_push_buffer(stream, b);
    }
  }
  fill(got, out);
  return kPopped;
}

void push(void* stream, void* buffer) {
  arv_stream_push_buffer(as_stream(stream), static_cast<ArvBuffer*>(buffer));
}

void release(void* buffer) {
  // A null buffer is ignored.
  if (buffer) g_object_unref(static_cast<ArvBuffer*>(buffer));
}

void stop_stream(void* camera, void* stream, bool camera_silent) {
  GError* e = nullptr;
  if (camera && !camera_silent) arv_camera_stop_acquisition(as_camera(camera), &e);
  // Any stop error is dropped, as is the camera: this closes neither the camera nor the
  // connection, which close() does.
  if (e) g_error_free(e);
  if (stream) g_object_unref(as_stream(stream));
}

// Positional initialisation: the functions must stay in the order of the Ops fields.
const Ops ops{tramble::internal_table_header<Ops>(),
              list,
              open,
              close,
              feature_kind,
              read,
              write,
              start_stream,
              pop,
              push,
              release,
              stop_stream};

}  // namespace
}  // namespace mylo::lumbra::aravis_module

// The exported entry point named by kEntry. It returns the address of the one static table for the
// life of the library.
extern "C" const mylo::lumbra::aravis_module::Ops* mylo_lumbra_aravis_module() {
  return &mylo::lumbra::aravis_module::ops;
}

// The shared objects mapped into the running process, read from
// /proc/self/maps, and which of them belong to a window toolkit or a video
// framework.
#pragma once

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace mylo::testing {

// Paths of the mapped shared objects, each once.
inline std::set<std::string> mapped_libraries() {
  std::set<std::string> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      out.insert(line.substr(slash));
  }
  return out;
}

inline std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Those of `libs` that belong to OpenCV's highgui or videoio, Qt or GStreamer.
inline std::vector<std::string> gui_and_video_libraries(const std::set<std::string>& libs) {
  std::vector<std::string> out;
  for (const auto& p : libs) {
    std::string name = base_name(p);
    for (const char* prefix : {"libopencv_highgui", "libopencv_videoio", "libQt", "libgst"})
      if (name.starts_with(prefix)) out.push_back(p);
  }
  return out;
}

// Those of `libs` that no module may map when it is loaded: the window and
// video libraries above, OpenCV's image codecs and GDAL (which they bring
// in), Poppler, glib with Aravis (the camera protocol stack), and Tcl/Tk
// with the font libraries Tk draws with (Xft, fontconfig, FreeType). Xlib
// itself is not among them: OpenCV's core library maps it (through its
// OpenGL dependency libGLX) in every program.
inline std::vector<std::string> heavy_libraries(const std::set<std::string>& libs) {
  std::vector<std::string> out = gui_and_video_libraries(libs);
  for (const auto& p : libs) {
    std::string name = base_name(p);
    for (const char* prefix : {"libopencv_imgcodecs", "libgdal", "libpoppler", "libaravis", "libglib-2",
                               "libgio-2", "libtk8", "libtcl8", "libXft", "libfontconfig", "libfreetype"})
      if (name.starts_with(prefix)) out.push_back(p);
  }
  return out;
}

// The mapped library whose file name starts with `prefix`, or "".
inline std::string mapped(const std::set<std::string>& libs, const std::string& prefix) {
  for (const auto& p : libs)
    if (base_name(p).starts_with(prefix)) return p;
  return "";
}

}  // namespace mylo::testing

// Seq2VidObj: the kept frames as one video, written whole.
#include <fmt/format.h>

#include <opencv2/imgproc.hpp>

#include "mylo/basic/sarnet/accumulator.hpp"
#include "mylo/basic/sarnet/internal/options.hpp"
#include "mylo/utils/tramble/display/video_file.hpp"
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::sarnet {

void Seq2VidObj::process_single() { rgbds.push_back(rgbd); }

void Seq2VidObj::acc_sum() {
  const std::string root = internal::text_option(args, "root_dir");
  if (!args->has("vid_fps")) throw AttributeError("option 'vid_fps' is missing");
  const Value fps_value = args->get("vid_fps");
  if (!fps_value.is_number())
    throw TypeError(fmt::format("option 'vid_fps' must be a number, not {}", fps_value.type_name()));
  const double fps = fps_value.as_float();
  if (rgbds.empty()) throw AttributeError("no frame was kept: no video to write");
  for (const auto& f : rgbds)
    if (!f || !f->hasRgb || !f->rgb) throw ValueError("a kept frame has no colour image: no video written");

  const cv::Size size(rgbds.front()->rgb->cols, rgbds.front()->rgb->rows);
  const std::string name = omnivel::Tramble().get_current_time_str() + ".avi";
  // Checked and put in place whole: a video that cannot be written (a full
  // disk) raises OSError and the frames stay kept.
  tramble::VideoFile video(size, root, name, fps, true);
  for (const auto& f : rgbds) {
    cv::Mat bgr = f->bgr();
    if (bgr.size() != size) cv::resize(bgr, bgr, size);
    video.write(bgr);
  }
  video.close();
  rgbds.clear();
}

}  // namespace mylo::sarnet

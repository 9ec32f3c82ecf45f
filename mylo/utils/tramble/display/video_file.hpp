// Videos written whole.
//
// The video library reports no write error: on a full disk or past a
// file-size limit its writer goes on as if every frame were stored, and its
// release leaves a cut-off file. A VideoFile therefore writes into a
// temporary file beside its target (the files-written-whole layer,
// file_text.hpp) and, once the writer is released, reads the file back:
// only a file that holds every frame written, in a container whose chunks
// reach exactly to its end, is synced and renamed over the target. A video
// that falls short, or any other failure, removes the temporary file,
// leaves the target (and every other file) as it was and raises OSError
// naming the target; the caller still holds its frames.
//
//   tramble::VideoFile vid(size, fold, std::nullopt, fps);
//   for (const cv::Mat& bgr : frames) vid.write(bgr);
//   vid.close();             // OSError: nothing written, frames kept
//   print("video saved ...");
//
// Several videos that belong together are finished first and committed
// after: finish() every one, then commit() every one.
//
// One thread uses a VideoFile at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"
#include "mylo/utils/tramble/values/file_text.hpp"

namespace cv {
class VideoWriter;
}

namespace mylo::tramble {

class MYLO_API VideoFile {
 public:
  // The video `name` (none: a fresh time string and ".avi") in folder
  // `fold` (none or empty: the working directory; otherwise made with its
  // missing parents), placed and named as Tramble::init_vid_writer does: an
  // XVID video at `fps` frames per second of frames `size` (width, height),
  // colour or single-channel. OSError naming the file when the folder, the
  // temporary file or the writer cannot be made (nothing is left behind).
  VideoFile(cv::Size size, const std::optional<std::string>& fold = std::nullopt,
            const std::optional<std::string>& name = std::nullopt, double fps = 15, bool isColor = true);
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;
  // Not committed: the writer is released and the temporary file removed;
  // the target stays as it was.
  ~VideoFile();

  // Appends a frame (`size`, blue-green-red or single-channel as opened).
  // OSError once the video is finished or has failed.
  void write(const cv::Mat& frame);
  // Releases the writer and checks the file: every frame written decodes
  // and the container is whole. OSError naming the target when it falls
  // short (the temporary file is then removed). A second call does nothing.
  void finish();
  // finish(), then syncs the file and renames it over the target. OSError
  // naming the target when that fails (the temporary file is then removed).
  // A second call does nothing.
  void commit();
  // finish(), then commit().
  void close();

  // The target: `fold` joined with the name.
  const std::string& path() const { return path_; }
  // The frames written so far.
  std::int64_t frames() const { return frames_; }

 private:
  // Drops the writer and the temporary file, then throws OSError naming
  // the target with `why`.
  [[noreturn]] void fail(const std::string& why);
  // Releases the writer and removes the temporary file.
  void drop() noexcept;

  std::string path_;
  std::optional<OutFile> out_;  // the temporary file; empty once committed or failed
  std::shared_ptr<cv::VideoWriter> writer_;
  std::int64_t frames_ = 0;
  bool finished_ = false;
  bool committed_ = false;
};

}  // namespace mylo::tramble

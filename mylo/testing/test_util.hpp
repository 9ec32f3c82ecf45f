// Helpers for tests: a fresh temporary folder, the working directory and
// PATH changed for one test, captured standard output, and index grids of
// image arrays.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mylo::testing {

// A new empty folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mylo-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes `content` to the file `rel` (folders above it are made).
  std::string write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

// A program `name` in tmp/bin that appends each of its arguments, one a
// line, to the file it returns (tmp/<name>.log). Put tmp/bin first in PATH
// (PrependPath) to run it in place of the real one.
inline std::string arg_logging_program(const TempDir& tmp, const std::string& name) {
  std::string log = tmp / (name + ".log");
  tmp.write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\n",
            0755);
  return log;
}

// Changes the working directory until the end of the scope.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ChangeDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Restores an environment variable (or its absence) at the end of the scope.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)) {
    const char* v = ::getenv(name_.c_str());
    if (v) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_)
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  const std::optional<std::string>& saved() const { return saved_; }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Puts `dir` in front of PATH until the end of the scope.
class PrependPath {
 public:
  explicit PrependPath(const std::string& dir) : guard_("PATH") {
    ::setenv("PATH", (dir + ":" + guard_.saved().value_or("")).c_str(), 1);
  }

 private:
  EnvGuard guard_;
};

// Standard output written while `fn` runs.
template <class F>
std::string capture_stdout(F&& fn) {
  ::testing::internal::CaptureStdout();
  try {
    fn();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the entries of folder `dir`, sorted; none when it is not a
// folder.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// True when a and b have one element type and size and equal elements
// (two empty arrays of one type are the same).
inline bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size == b.size && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The regular files below folder `dir`, as paths relative to it, sorted;
// none when it is not a folder.
inline std::vector<std::string> files_below(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Grids of the row and of the column index of a rows x cols image, with
// element type `depth`: (Y[i][j] = i, X[i][j] = j).
inline std::pair<cv::Mat, cv::Mat> index_grids(int rows, int cols, int depth = CV_64F) {
  cv::Mat r(rows, cols, CV_64F), c(rows, cols, CV_64F);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      r.at<double>(i, j) = i;
      c.at<double>(i, j) = j;
    }
  r.convertTo(r, depth);
  c.convertTo(c, depth);
  return {r, c};
}

}  // namespace mylo::testing

// The grip and suction containers that callers hand to the display overlays
// of the frame (RGBD::draw_grip, RGBD::draw_suction and the renderers).
//
// The grasp planners that fill them live outside this package; the frame
// relies only on these interfaces: the number of entries, a sort that
// returns the container to draw, and per entry its geometry and its colour.
// GripList and SuctionList are simple concrete versions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mylo/utils/tramble/tramble.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::duskel {

using tramble::Color;

// Grips: line segments, each between two points (x, y).
class MYLO_API GripContainer {
 public:
  virtual ~GripContainer() = default;
  // The number of grips.
  virtual std::int64_t len() const = 0;
  // The container to draw from, its grips in the order `descending` asks
  // for; later entries are drawn over earlier ones.
  virtual std::shared_ptr<const GripContainer> sort(bool descending) const = 0;
  // The points of grip i (the two ends of its segment) and its colour,
  // blue-green-red. IndexError for i outside the container.
  virtual std::vector<cv::Point> pts(std::int64_t i) const = 0;
  virtual Color disp_color(std::int64_t i) const = 0;
};

// Suction points, each one image point (x, y).
class MYLO_API SuctionContainer {
 public:
  virtual ~SuctionContainer() = default;
  virtual std::int64_t len() const = 0;
  virtual std::shared_ptr<const SuctionContainer> sort(bool descending) const = 0;
  // The image point of suction i and its colour. IndexError outside.
  virtual cv::Point im_center(std::int64_t i) const = 0;
  virtual Color disp_color(std::int64_t i) const = 0;
};

struct MYLO_API Grip {
  std::vector<cv::Point> pts;  // the two ends
  double score = 0;
};

struct MYLO_API Suction {
  cv::Point im_center;
  double score = 0;
};

// Entries with scores and a colour palette by position: disp_color(i) is
// palette entry i, whichever entry sorting puts at position i. sort returns
// a new list ordered by score, ascending unless `descending` (entries of
// equal score keep their order); the list it is called on is not changed.
template <class Self, class Entry, class Base>
class ScoredList : public Base {
 public:
  // Without a palette: Tramble::get_color_list of the number of entries.
  explicit ScoredList(std::vector<Entry> entries, std::optional<std::vector<Color>> colors = std::nullopt)
      : entries_(std::move(entries)),
        colors_(colors ? std::move(*colors)
                       : tramble::Tramble().get_color_list(static_cast<std::int64_t>(entries_.size()))) {}

  std::int64_t len() const override { return static_cast<std::int64_t>(entries_.size()); }
  std::shared_ptr<const Base> sort(bool descending) const override {
    std::vector<std::size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return descending ? entries_[a].score > entries_[b].score : entries_[a].score < entries_[b].score;
    });
    std::vector<Entry> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(entries_[i]);
    return std::make_shared<const Self>(std::move(sorted), colors_);
  }
  Color disp_color(std::int64_t i) const override { return colors_[checked(i, colors_.size(), "colour")]; }

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  const std::vector<Color>& disp_colors() const noexcept { return colors_; }

 protected:
  const Entry& entry(std::int64_t i) const { return entries_[checked(i, entries_.size(), "entry")]; }

 private:
  static std::size_t checked(std::int64_t i, std::size_t n, const char* what) {
    if (i < 0 || static_cast<std::uint64_t>(i) >= n)
      throw IndexError("no " + std::string(what) + " " + std::to_string(i) + " in a container of " +
                       std::to_string(n));
    return static_cast<std::size_t>(i);
  }

  std::vector<Entry> entries_;
  std::vector<Color> colors_;
};

class MYLO_API GripList : public ScoredList<GripList, Grip, GripContainer> {
 public:
  using ScoredList::ScoredList;
  std::vector<cv::Point> pts(std::int64_t i) const override { return entry(i).pts; }
};

class MYLO_API SuctionList : public ScoredList<SuctionList, Suction, SuctionContainer> {
 public:
  using ScoredList::ScoredList;
  cv::Point im_center(std::int64_t i) const override { return entry(i).im_center; }
};

}  // namespace mylo::duskel

// The file browser: lists published whole, the shown entry picked with
// them, steps clamped at both ends, and "not set yet" named.
#include "mylo/basic/vistrel/file_browser.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo::vistrel {
namespace {

// Each entry holds two paths, "cN" and "dN", so two lists made with the same n compare equal.
ImageList list_of(int n) {
  ImageList out;
  for (int i = 0; i < n; ++i) out.push_back({"c" + std::to_string(i), "d" + std::to_string(i)});
  return out;
}

TEST(FileBrowser, NothingIsSetBeforeFirstUse) {
  FileBrowser fb;
  const FileBrowser::Snapshot s = fb.snapshot();
  EXPECT_FALSE(s.data_root);
  EXPECT_EQ(s.paths, nullptr);
  EXPECT_FALSE(s.use_rgb);
  EXPECT_FALSE(s.use_depth);
  EXPECT_FALSE(s.im_ind);
  EXPECT_FALSE(s.num_im);
  EXPECT_FALSE(s.rgbd_path);
  EXPECT_FALSE(fb.step(true));  // no list yet: nothing happens
}

TEST(FileBrowser, OpenListPicksTheEntryAtTheIndex) {
  struct Case {
    const char* what;
    int size;
    std::optional<std::int64_t> im_ind;
    std::optional<std::int64_t> want_ind;  // im_ind afterwards
    std::optional<Entry> want;             // the entry returned and shown
  };
  // In the past-the-end case the index stays 5 because open_list sets an index only when none is
  // set. In the negative case 3 + (-1) = 2 selects "c2".
  const std::vector<Case> cases = {
      {"first open starts at 0", 3, std::nullopt, 0, Entry{"c0", "d0"}},
      {"the index is kept", 3, 2, 2, Entry{"c2", "d2"}},
      {"past the end: nothing shown", 3, 5, 5, std::nullopt},
      {"negative counts from the end", 3, -1, -1, Entry{"c2", "d2"}},
      {"empty list leaves the index", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileBrowser fb;
    fb.set_im_ind(c.im_ind);
    EXPECT_EQ(fb.open_list(list_of(c.size), true, false), c.want);
    const FileBrowser::Snapshot s = fb.snapshot();
    EXPECT_EQ(s.im_ind, c.want_ind);
    // num_im follows the list size even when no entry is shown, including 0 for the empty list.
    EXPECT_EQ(s.num_im, c.size);
    ASSERT_NE(s.paths, nullptr);
    EXPECT_EQ(*s.paths, list_of(c.size));
    EXPECT_EQ(s.use_rgb, true);
    EXPECT_EQ(s.use_depth, false);
    EXPECT_EQ(s.rgbd_path, c.want);
  }
}

TEST(FileBrowser, StepsAreClampedAtBothEnds) {
  struct Case {
    std::int64_t from;
    bool forward;
    std::int64_t to;
  };
  // For {57, false, 3}, 57 - 1 = 56 is clamped to n - 1 = 3; {3, true, 3} stays on the last entry,
  // and {0, false, 0} stays on the first.
  const std::vector<Case> cases = {{0, true, 1}, {1, false, 0}, {0, false, 0}, {3, true, 3}, {57, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    FileBrowser fb;
    // The list must come first, because step returns none without one before it looks at the
    // index.
    fb.set_list(list_of(4), true, true);
    fb.set_im_ind(c.from);
    const std::optional<FileBrowser::Step> step = fb.step(c.forward);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->im_ind, c.to);
    EXPECT_EQ(step->num_im, 4);
    EXPECT_EQ(step->entry, list_of(4)[static_cast<std::size_t>(c.to)]);
    EXPECT_EQ(fb.im_ind(), c.to);
    EXPECT_EQ(fb.rgbd_path(), step->entry);
  }
}

TEST(FileBrowser, StepNamesWhatIsNotSetYet) {
  FileBrowser fb;
  fb.set_list(list_of(2), true, true);
  EXPECT_THROW(fb.step(true), AttributeError);  // no index
  // Replacing the list does not touch im_ind, so it is still unset until set_im_ind(0). A use_rgb
  // of none then makes step throw after it has moved.
  fb.set_list(list_of(2), std::nullopt, true);
  fb.set_im_ind(0);
  EXPECT_THROW(fb.step(true), AttributeError);  // no colour flag; the step itself is taken
  EXPECT_EQ(fb.im_ind(), 1);
  // The index is 1 from the previous step. Forward gives max(2, 0) = 2, min(2, -1) = -1, and
  // element rejects -1 on an empty list.
  fb.set_list(ImageList{}, true, true);
  EXPECT_THROW(fb.step(true), IndexError);
}

TEST(FileBrowser, AListIsPublishedWhole) {
  FileBrowser fb;
  // A list of none leaves num_im none.
  fb.set_list(std::nullopt, true, true);
  EXPECT_FALSE(fb.num_im());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Sizes cycle through 0 to 6, and use_rgb is true exactly for even sizes. A snapshot that
    // mixed two publications would show a count or flag that disagrees with its own paths.
    for (int i = 0; i < 2000; ++i) fb.set_list(list_of(i % 7), (i % 7) % 2 == 0, true);
    done = true;
  });
  // The reader races the writer until it finishes, checking every snapshot that has a list.
  while (!done) {
    const FileBrowser::Snapshot s = fb.snapshot();
    if (s.paths) {
      EXPECT_EQ(s.num_im, static_cast<std::int64_t>(s.paths->size()));
      EXPECT_EQ(s.use_rgb, s.paths->size() % 2 == 0);
    }
  }
  writer.join();
}

}  // namespace
}  // namespace mylo::vistrel

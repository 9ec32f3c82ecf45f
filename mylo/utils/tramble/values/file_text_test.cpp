/*
 * Tests the whole-file save and the regular-file reader. It covers mode keeping, link following,
 * refused targets, a file-size limit, a full file system, several files at once and an abandoned
 * writer. Most tests list the folder afterwards to show that no temporary file is left.
 */
#include "mylo/utils/tramble/values/file_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "mylo/testing/file_limits.hpp"
#include "mylo/testing/test_util.hpp"
#include "mylo/utils/tramble/values/errors.hpp"
#include "mylo/utils/tramble/values/path.hpp"

namespace mylo {
namespace {

using testing::ChildEnd;
using testing::folder_names;
using testing::read_file;
using testing::TempDir;

mode_t mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Only the permission bits, so the comparisons ignore the file-type bits.
  return st.st_mode & 07777;
}

TEST(WholeFile, ReplacesKeepingTheModeAndCreatesWithTheUmask) {
  TempDir tmp;
  const std::string old_file = tmp.write("old.txt", "old", 0640);
  write_file_bytes(old_file, "new content");
  EXPECT_EQ(read_file(old_file), "new content");
  EXPECT_EQ(mode_of(old_file), 0640u);

  // umask can only be read by setting it, so the old mask is put straight back, and mask then
  // holds the process's real umask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  write_file_bytes(tmp / "fresh.txt", "x");
  // With umask 022, for example, the new file gets 0666 & ~022, which is 0644.
  EXPECT_EQ(mode_of(tmp / "fresh.txt"), 0666u & ~mask);
  EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{"fresh.txt", "old.txt"}));
}

TEST(WholeFile, FollowsASymbolicLink) {
  TempDir tmp;
  const std::string real = tmp.write("real.txt", "old");
  ASSERT_EQ(::symlink("real.txt", (tmp / "link.txt").c_str()), 0);
  write_file_bytes(tmp / "link.txt", "new");
  EXPECT_EQ(read_file(real), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "link.txt").c_str(), &st), 0);
  // The link stays a link: the file it names is replaced, not the link itself.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(WholeFile, RefusedTargetsLeaveNothingBehind) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  EXPECT_THROW(write_file_bytes(tmp / "folder", "x"), OSError);
  EXPECT_THROW(write_file_bytes(tmp / "fifo", "x"), OSError);
  EXPECT_THROW(write_file_bytes(tmp / "no/such/x.txt", "x"), FileNotFoundError);
  // A path holding a NUL is refused with ValueError before it reaches any system call.
  EXPECT_THROW(write_file_bytes(std::string("a\0b", 3), "x"), ValueError);
  try {
    write_file_bytes(tmp / "no/such/x.txt", "x");
  } catch (const FileNotFoundError& e) {
    EXPECT_NE(std::string(e.what()).find(tmp / "no/such/x.txt"), std::string::npos);
  }
  EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{"fifo", "folder"}));
}

TEST(WholeFile, AFileSizeLimitLeavesTheOldFileByteIdentical) {
  TempDir tmp;
  const std::string old = "old content\n";
  const std::string p = tmp.write("f.txt", old);
  // Writing 100000 bytes under a 4096-byte file-size limit fails partway, and the outcome is
  // expected to be a thrown library error.
  auto end = testing::run_with_file_size_limit([&] { write_file_bytes(p, std::string(100000, 'x')); }, 4096);
  EXPECT_EQ(end, ChildEnd::threw_library_error);
  EXPECT_EQ(read_file(p), old);
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"f.txt"});
}

TEST(WholeFile, AFullFileSystemLeavesTheOldFileByteIdentical) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "mnt").c_str(), 0755), 0);
  // A 64 KiB tmpfs holds one 40000-byte file, but not a second one beside it, so the replacement's
  // temporary file runs out of space.
  testing::TinyTmpfs fs(tmp / "mnt", 64 * 1024);
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string p = tmp / "mnt/f.txt";
  write_file_bytes(p, std::string(40000, 'o'));
  const std::string old = read_file(p);
  EXPECT_THROW(write_file_bytes(p, std::string(40000, 'n')), OSError);
  EXPECT_EQ(read_file(p), old);
  EXPECT_EQ(folder_names(tmp / "mnt"), std::vector<std::string>{"f.txt"});
}

TEST(WholeFile, SeveralFilesAreCheckedBeforeTheFirstIsReplaced) {
  TempDir tmp;
  const std::string a = tmp.write("a.txt", "old a");
  ASSERT_EQ(::mkdir((tmp / "b.txt").c_str(), 0755), 0);
  // b.txt is a folder, so its OutFile constructor throws before a.txt is renamed, and a.txt keeps
  // its old content.
  EXPECT_THROW(write_files_whole({{a, "new a"}, {tmp / "b.txt", "new b"}}), OSError);
  EXPECT_EQ(read_file(a), "old a");
  EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{"a.txt", "b.txt"}));

  const std::string c = tmp / "c.txt";
  write_files_whole({{a, "new a"}, {c, "new c"}});
  EXPECT_EQ(read_file(a), "new a");
  EXPECT_EQ(read_file(c), "new c");
}

TEST(WholeFile, AnAbandonedFileChangesNothing) {
  TempDir tmp;
  const std::string p = tmp.write("f.txt", "old");
  {
    OutFile out(p);
    // Leaving the scope without close() destroys the OutFile, which removes its temporary file.
    out.write("half");
  }
  EXPECT_EQ(read_file(p), "old");
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"f.txt"});
}

// ---- readers of special files ---------------------------------------------------

TEST(RegularFileReader, RefusesWhatIsNotARegularFile) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int err;  // 0: OSError without an errno text
  };
  // The FIFO and the character device fail the regular-file check, while the folder fails with
  // EISDIR.
  for (const Case& c : {Case{tmp / "fifo", 0}, Case{"/dev/zero", 0}, Case{tmp.path(), EISDIR}}) {
    SCOPED_TRACE(c.path);
    try {
      read_file_bytes(c.path);
      ADD_FAILURE() << "read";
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
      if (c.err == EISDIR) {
        // The EISDIR case is expected to carry the errno number in its message.
        EXPECT_NE(std::string(e.what()).find("Errno 21"), std::string::npos);
      }
    }
  }
  EXPECT_THROW(read_file_bytes(tmp / "missing"), FileNotFoundError);
  // Bytes after a NUL are read too, because the content is taken by size and not as a C string.
  EXPECT_EQ(read_file_bytes(tmp.write("f", std::string("a\0b", 3))), std::string("a\0b", 3));
}

}  // namespace
}  // namespace mylo

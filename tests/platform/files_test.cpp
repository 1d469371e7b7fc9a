#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::files::read_regular_file;

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) const {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file of `size` bytes with no data written: a hole that reads as zero bytes.
  std::string sparse(const std::string& name, off_t size) const {
    const auto path = file(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(FileRead, RegularFilesUpToTheCap) {
  const std::string text("a\0b\n", 4);
  // Every byte as the file holds it, none as the buffer held it before the read.
  std::string large(300'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + 1);
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    std::string path;
    std::size_t cap;
    std::string want;  // the content, or the reason of the failure
    bool ok;
  } cases[] = {
      {file("text", text), 4, text, true},
      {file("empty", ""), 0, "", true},
      {file("over", "12345"), 4, "larger than 4 bytes", false},
      {file("large", large), large.size(), large, true},
      {sparse("sparse", kMiB), kMiB, std::string(kMiB, '\0'), true},
      {sparse("huge", off_t{1} << 40), kMiB, "larger than 1048576 bytes", false},
      {(dir_ / "missing").string(), 4, "No such file or directory", false},
      {dir_.string(), 4, "not a regular file", false},
      {"/dev/null", 4, "not a regular file", false},
      {"/dev/zero", 4, "not a regular file", false},
      // Stated as empty, yet it has content: the cap holds while reading.
      {"/proc/self/maps", 16, "larger than 16 bytes", false},
  };
  for (const auto& c : cases) {
    auto got = read_regular_file(c.path.c_str(), c.cap);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *got : got.error().message, c.want) << c.path;
  }
  auto maps = read_regular_file("/proc/self/maps");
  ASSERT_TRUE(maps.has_value());
  EXPECT_NE(maps->find('\n'), std::string::npos);
}

TEST_F(FileRead, FifoWithoutWriterDoesNotBlock) {
  const auto fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto got = read_regular_file(fifo.c_str());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "not a regular file");
}

}  // namespace

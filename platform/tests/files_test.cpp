// The file facilities: the temporary output file of a child program, temporary files handed to
// a child, and UTF-8 settings as paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "test_support/environment.h"
#include "test_support/scratch_dir.h"

namespace kavrel::platform {
namespace {

std::string bytes_of(const std::u8string& text) { return std::string(text.begin(), text.end()); }

// Written, read back from the start, and gone from the temporary directory once closed. The
// temporary directory is the test's own: others' files come and go in the shared one.
TEST(TempOutputFile, ReadsBackAndLeavesNothingBehind) {
  test_support::ScratchDir tmp;
  const test_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const test_support::ScopedEnv tmp_env("TMP", tmp.path().string());
  const test_support::ScopedEnv temp_env("TEMP", tmp.path().string());
  UniqueFile owner = open_temp_output_file();
  std::FILE* file = owner.get();
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("TQSL said\nsomething", file), 0);
  std::rewind(file);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, file);
  EXPECT_EQ(std::string(buf, n), "TQSL said\nsomething");
  owner.reset();
  EXPECT_TRUE(test_support::list_dir(tmp.path()).empty());
}

// Text bound for a file gets the platform's line end once per line, also where it already has
// one (TQSL's output on Windows arrives with CR LF).
TEST(NativeLineEnds, EachLineEndsOnceInThePlatformsWay) {
  const bool crlf = test_support::windows_host();
  struct Case { const char* text; const char* posix; const char* windows; };
  const Case cases[] = {
      {"a\nb\n", "a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"\n\r\n\n", "\n\r\n\n", "\r\n\r\n\r\n"},
      {"cr\ronly", "cr\ronly", "cr\ronly"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(native_line_ends(c.text), crlf ? c.windows : c.posix);
  }
}

// Each call gives a new file holding exactly the content (line ends as the platform writes them).
TEST(TempFile, NewNameEveryTimeAndTheWholeContent) {
  const std::filesystem::path a = create_temp_file("kavrel_test_", ".adi", "<CALL:4>Q1AB <EOR>\n");
  const std::filesystem::path b = create_temp_file("kavrel_test_", ".adi", "");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename().string().rfind("kavrel_test_", 0), 0u);
  EXPECT_EQ(a.extension(), ".adi");
  EXPECT_EQ(test_support::read_bytes(a), native_line_ends("<CALL:4>Q1AB <EOR>\n"));
  EXPECT_EQ(test_support::read_bytes(b), "");
  std::filesystem::remove(a);
  std::filesystem::remove(b);
}

// A directory given is where the files go (never the system's temporary directory); one that
// does not exist is an error, not a fall-back.
TEST(TempFile, FilesGoIntoTheDirectoryGiven) {
  test_support::ScratchDir dir;
  const std::filesystem::path given = dir.path() / "tmp";
  std::filesystem::create_directory(given);
  const std::filesystem::path file = create_temp_file("kavrel_test_", ".adi", "x\n", given);
  EXPECT_EQ(file.parent_path(), given);
  EXPECT_EQ(test_support::read_bytes(file), native_line_ends("x\n"));
  std::filesystem::remove(file);

  UniqueFile owner = open_temp_output_file(given);
  std::FILE* output = owner.get();
  ASSERT_NE(output, nullptr);
  ASSERT_GE(std::fputs("TQSL said", output), 0);
  std::rewind(output);
  char buf[16] = {};
  EXPECT_EQ(std::string(buf, std::fread(buf, 1, sizeof buf, output)), "TQSL said");
  owner.reset();
  EXPECT_TRUE(test_support::list_dir(given).empty());

  const std::filesystem::path missing = dir.path() / "missing";
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"create_temp_file", [&] { create_temp_file("kavrel_test_", ".adi", "", missing); }},
      {"open_temp_output_file", [&] { open_temp_output_file(missing); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.make(), TempFileError);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A folder name outside the ANSI code page survives the way from a setting to the disk.
TEST(PathFromUtf8, NonAsciiFolderNamesNameTheSameFolder) {
  test_support::ScratchDir dir;
  const std::filesystem::path folder = dir.path() / path_from_utf8("Logs_é_日本");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(bytes_of(folder.filename().u8string()), "Logs_é_日本");
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    found = found || bytes_of(e.path().filename().u8string()) == "Logs_é_日本";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kavrel::platform

// Path-name helpers and component lists: pure text handling, no files.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relocate/relocate_alloc.h"
#include "relocate/relocate_internal.h"

namespace {

struct BaseCase {
  const char *name;
  const char *want;  // the text at the returned position
};

// The returned pointer must point into the argument, at the last component.
void expect_base(const char *(*fn)(const char *), const char *fn_name,
                 const BaseCase &c) {
  std::string arg = c.name;
  const char *got = fn(arg.c_str());
  ASSERT_GE(got, arg.c_str()) << fn_name << "(\"" << c.name << "\")";
  ASSERT_LE(got, arg.c_str() + arg.size()) << fn_name << "(\"" << c.name
                                           << "\")";
  EXPECT_STREQ(got, c.want) << fn_name << "(\"" << c.name << "\")";
  EXPECT_EQ(static_cast<std::size_t>(got - arg.c_str()),
            arg.size() - std::string(c.want).size())
      << fn_name << "(\"" << c.name << "\")";
}

TEST(Lbasename, LastComponentAfterSlashOnly) {
  const BaseCase cases[] = {
      {"a/b", "b"},          {"a/b/", ""},          {"/", ""},
      {"", ""},              {"a\\b", "a\\b"},      {"c:foo", "c:foo"},
      {"//usr//lib", "lib"}, {"kiln-ar", "kiln-ar"}, {"/x/\xff\xfe", "\xff\xfe"},
      // Bytes from 0x80 up are ordinary bytes, also before a later '/'.
      {"\xc3\xa9t\xc3\xa9/bin", "bin"},  {"\x80/", ""},
      {"/\xff/\xfe/k\xe9", "k\xe9"},     {"a\x80\\b/c", "c"},
  };
  for (const auto &c : cases) {
    expect_base(lbasename, "lbasename", c);
    expect_base(unix_lbasename, "unix_lbasename", c);
  }
}

TEST(DosLbasename, DriveAndBothSeparators) {
  const BaseCase cases[] = {
      {"c:foo", "foo"},       {"c:", ""},          {"C:\\dir\\file", "file"},
      {"a\\b/c", "c"},        {"1:x", "1:x"},      {"\x80:x", "\x80:x"},
      {"\xe1:x", "\xe1:x"},   {"@:x", "@:x"},      {"[:x", "[:x"},
      {"`:x", "`:x"},         {"{:x", "{:x"},      {"Z:/x", "x"},
      {"z:d\\", ""},          {"", ""},            {"x", "x"},
      {"cc:x", "cc:x"},       {"a:b:c", "b:c"},    {"\\", ""},
      // Bytes from 0x80 up are ordinary bytes, also before a separator.
      {"\xc3\xa9/bin", "bin"}, {"\xff\\x", "x"},    {"c:\x80\\\xfe/y", "y"},
      {"\xe1:\xe2\\z", "z"},
  };
  for (const auto &c : cases) expect_base(dos_lbasename, "dos_lbasename", c);
}

// Every byte value in front of ':' : only the 52 ASCII letters make a drive.
TEST(DosLbasename, OnlyAsciiLettersAreDriveLetters) {
  int drives = 0;
  for (int b = 1; b < 256; ++b) {
    const char name[] = {static_cast<char>(b), ':', 'x', '\0'};
    bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    std::ptrdiff_t want = letter ? 2 : (b == '/' || b == '\\') ? 1 : 0;
    EXPECT_EQ(dos_lbasename(name) - name, want) << "byte " << b;
    drives += letter;
  }
  EXPECT_EQ(drives, 52);
}

struct SplitCase {
  const char *path;
  std::vector<std::string> want;
};

TEST(SplitDirectories, ComponentsKeepTheirSeparators) {
  const SplitCase cases[] = {
      {"/usr/bin/", {"/", "usr/", "bin/"}},
      {"/opt/tc/bin/kiln-ar", {"/", "opt/", "tc/", "bin/", "kiln-ar"}},
      {"bin/kiln-ar", {"bin/", "kiln-ar"}},
      {"kiln-ar", {"kiln-ar"}},
      {"//usr//lib", {"//", "usr//", "lib"}},
      {"", {}},
      {"///", {"///"}},
      {"a//b///c/", {"a//", "b///", "c/"}},
      {"\xff/\xfe", {"\xff/", "\xfe"}},
  };
  for (const auto &c : cases) {
    int count = -1;
    char **dirs = kiln::split_directories(c.path, &count);
    ASSERT_NE(dirs, nullptr) << c.path;
    EXPECT_EQ(count, static_cast<int>(c.want.size())) << c.path;
    std::vector<std::string> got;
    std::string joined;
    for (char **p = dirs; *p != nullptr; ++p) {
      got.emplace_back(*p);
      joined += *p;
    }
    EXPECT_EQ(got, c.want) << c.path;
    EXPECT_EQ(joined, c.path) << c.path;
    kiln::free_split_directories(dirs);
  }
}

// 64 KiB and more: one component per separator run, input given back.
TEST(SplitDirectories, LongPath) {
  std::string path;
  for (int i = 0; i < 40000; ++i) path += (i % 3 == 0) ? "ab//" : "c/";
  path += "tail";
  int count = 0;
  char **dirs = kiln::split_directories(path.c_str(), &count);
  ASSERT_NE(dirs, nullptr);
  EXPECT_EQ(count, 40001);
  std::string joined;
  for (int i = 0; i < count; ++i) joined += dirs[i];
  EXPECT_EQ(dirs[count], nullptr);
  EXPECT_EQ(joined, path);
  kiln::free_split_directories(dirs);
}

std::size_t g_allocated = 0;

void *counting_malloc(std::size_t size) {
  g_allocated += size;
  return std::malloc(size);
}

// The memory a split takes grows with its components, not with the length
// of the text: the components with their NULs, and an array of one pointer
// per component plus two.
TEST(SplitDirectories, MemoryFollowsTheComponents) {
  std::string long_names;
  for (int i = 0; i < 2000; ++i) long_names += "a-long-directory-name/";
  std::string many_runs;
  for (int i = 0; i < 2000; ++i) many_runs += "ab//c/";
  const std::string paths[] = {"usr/bin",        "/usr/lib/kiln/",
                               "kiln-ar",        "a//b///c/",
                               "",               "/",
                               long_names,       many_runs + "tail"};
  for (const std::string &path : paths) {
    g_allocated = 0;
    kiln::relocate_malloc_hook = counting_malloc;
    int count = 0;
    char **dirs = kiln::split_directories(path.c_str(), &count);
    kiln::relocate_malloc_hook = nullptr;
    ASSERT_NE(dirs, nullptr) << path;
    const std::size_t bound = path.size() + static_cast<std::size_t>(count) +
                              (static_cast<std::size_t>(count) + 2) *
                                  sizeof(char *);
    EXPECT_LE(g_allocated, bound) << path.substr(0, 40);
    kiln::free_split_directories(dirs);
  }
}

}  // namespace

// make_relative_prefix and lrealpath against real files, directories and
// symbolic links in a fresh temporary tree per test.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relocate/relocate_alloc.h"
#include "relocate/relocate_internal.h"
#include "tests/common/temp_tree.h"
#include "tests/relocate/held_blocks.h"

namespace fs = std::filesystem;

namespace {

using Text = std::optional<std::string>;

// Takes ownership of a result of the module: its text, or nullopt for null.
Text take(char *result) {
  if (result == nullptr) return std::nullopt;
  std::string text = result;
  std::free(result);
  return text;
}

Text want(const char *text) {
  return text == nullptr ? std::nullopt : Text(text);
}

class RelocateTree : public kiln_test::TempTree {
 protected:
  RelocateTree() : TempTree("relocate") {}

  void SetUp() override {
    TempTree::SetUp();
    if (const char *path = std::getenv("PATH")) saved_path_ = path;
  }

  void TearDown() override {
    if (saved_path_)
      setenv("PATH", saved_path_->c_str(), 1);
    else
      unsetenv("PATH");
    kiln::relocate_malloc_hook = nullptr;
    TempTree::TearDown();
  }

  Text maybe_at(const char *tmpl) const {
    return tmpl == nullptr ? std::nullopt : Text(at(std::string_view(tmpl)));
  }

  void set_path(const char *tmpl) {
    if (tmpl == nullptr)
      unsetenv("PATH");
    else
      setenv("PATH", at(std::string_view(tmpl)).c_str(), 1);
  }

  static constexpr int kExec = 0755;
  static constexpr int kNoExec = 0644;

  std::optional<std::string> saved_path_;
};

struct PrefixCase {
  const char *program;
  const char *bin_dir;
  const char *prefix_dir;
  const char *want;  // null: null result
};

// The computation itself, on paths that do not exist, so that resolving
// them changes nothing: both variants must agree with the table.
TEST_F(RelocateTree, TableOfPrefixes) {
  dir("empty");
  fs::current_path(at("@/empty"));
  set_path("@/empty");
  const char *B = "/usr/bin/", *L = "/usr/lib/kiln/";
  const PrefixCase cases[] = {
      {"/opt/tc/bin/kiln-ar", B, L, "/opt/tc/bin/../lib/kiln/"},
      {"/opt/tc/bin/kiln-ar", B, "/usr/libexec/kiln/",
       "/opt/tc/bin/../libexec/kiln/"},
      {"/usr/bin/kiln-ar", B, L, nullptr},
      {"/usr/local/bin/kiln-ar", B, L, "/usr/local/bin/../lib/kiln/"},
      {"/opt/bin/kiln-ar", B, L, "/opt/bin/../lib/kiln/"},
      {"/opt/kiln-ar", B, L, "/opt/../lib/kiln/"},
      {"/kiln-ar", B, L, "/../lib/kiln/"},
      {"/USR/BIN/kiln-ar", B, L, "/USR/BIN/../lib/kiln/"},
      {"kiln-ar", B, L, "../lib/kiln/"},
      {"", B, L, "../lib/kiln/"},
      {"./kiln-ar", B, L, "./../lib/kiln/"},
      {"bin/kiln-ar", B, L, "bin/../lib/kiln/"},
      {"//usr/bin/kiln-ar", B, L, "//usr/bin/../lib/kiln/"},
      {"/usr/bin/kiln-ar", "/usr/bin", L, "/usr/bin/../lib/kiln/"},
      {"/opt/tc/bin/kiln-ar", B, B, "/opt/tc/bin/"},
      {"/opt/tc/bin/kiln-ar", B, "/usr/bin/sub/", "/opt/tc/bin/sub/"},
      {"/opt/tc/bin/kiln-ar", B, "/usr/", "/opt/tc/bin/../"},
      {"/opt/tc/bin/kiln-ar", B, "/srv/data", "/opt/tc/bin/../../srv/data"},
      {"/opt/tc/bin/kiln-ar", B, "lib/x/", nullptr},
      {"/opt/tc/bin/kiln-ar", "", L, nullptr},
      {"/opt/tc/bin/kiln-ar", B, "", nullptr},
      {"/opt/tc/bin/kiln-ar", "/", L, "/opt/tc/bin/usr/lib/kiln/"},
      {"kiln-ar", "", L, nullptr},
      {"kiln-ar", "x/", "x/", ""},
      {"/opt/\xff\xfe/bin/kiln-ar", B, L, "/opt/\xff\xfe/bin/../lib/kiln/"},
      {"/usr/bin/\xff", B, "/usr/lib/\xfe/", nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(take(make_relative_prefix_ignore_links(c.program, c.bin_dir,
                                                     c.prefix_dir)),
              want(c.want))
        << "ignore_links: " << c.program << " " << c.bin_dir << " "
        << c.prefix_dir;
    EXPECT_EQ(take(make_relative_prefix(c.program, c.bin_dir, c.prefix_dir)),
              want(c.want))
        << "resolving: " << c.program << " " << c.bin_dir << " "
        << c.prefix_dir;
  }
}

TEST(RelocateNull, NullArgumentGivesNull) {
  const char *p = "/opt/tc/bin/kiln-ar", *b = "/usr/bin/",
             *l = "/usr/lib/kiln/";
  const char *rows[][3] = {{nullptr, b, l}, {p, nullptr, l}, {p, b, nullptr},
                           {nullptr, nullptr, nullptr}};
  for (int resolve = 0; resolve <= 1; ++resolve)
    for (const auto &r : rows)
      EXPECT_EQ(kiln::make_relative_prefix_1(r[0], r[1], r[2], resolve),
                nullptr)
          << "row " << (&r - rows) << " resolve " << resolve;
}

// The PATH search for a bare name, over a tree that holds every kind of
// candidate. Each row: PATH (null: unset), working directory, and the
// result without and with canonicalisation.
TEST_F(RelocateTree, PathSearchForBareName) {
  file("cwd/kiln-ar", kExec);
  dir("empty");
  dir("dir/kiln-ar");
  file("noexec/kiln-ar", kNoExec);
  file("exec/kiln-ar", kExec);
  link("@/exec/kiln-ar", "link/kiln-ar");
  link("@/dir/kiln-ar", "dirlink/kiln-ar");
  link("@/loop/kiln-ar", "loop/kiln-ar");
  file("\xff\xfe/kiln-ar", kExec);

  struct Row {
    const char *path;
    const char *cwd;
    const char *plain;
    const char *resolved;
  };
  const Row rows[] = {
      {"@/dir:@/noexec:@/exec", "cwd", "@/exec/../lib/kiln/",
       "@/exec/../lib/kiln/"},
      {"@/dirlink:@/loop:@/link", "empty", "@/link/../lib/kiln/",
       "@/exec/../lib/kiln/"},
      {"@/dir::@/exec", "cwd", "./../lib/kiln/", "@/cwd/../lib/kiln/"},
      {"@/dir::@/exec", "empty", "@/exec/../lib/kiln/", "@/exec/../lib/kiln/"},
      {":@/exec", "cwd", "./../lib/kiln/", "@/cwd/../lib/kiln/"},
      {"@/noexec:", "cwd", "./../lib/kiln/", "@/cwd/../lib/kiln/"},
      {"", "cwd", "./../lib/kiln/", "@/cwd/../lib/kiln/"},
      {"", "empty", "../lib/kiln/", "../lib/kiln/"},
      {"@/exec/", "empty", "@/exec/../lib/kiln/", "@/exec/../lib/kiln/"},
      {"@/exec//", "empty", "@/exec//../lib/kiln/", "@/exec/../lib/kiln/"},
      {"@/\xff\xfe", "empty", "@/\xff\xfe/../lib/kiln/",
       "@/\xff\xfe/../lib/kiln/"},
      // Not found: the name stays bare and is canonicalised against the
      // working directory when a file of that name lies there.
      {"@/none:@/empty:@/noexec", "cwd", "../lib/kiln/", "@/cwd/../lib/kiln/"},
      {"@/none:@/noexec", "empty", "../lib/kiln/", "../lib/kiln/"},
      // Unset: nothing is tried, not even the working directory.
      {nullptr, "cwd", "../lib/kiln/", "@/cwd/../lib/kiln/"},
      {nullptr, "empty", "../lib/kiln/", "../lib/kiln/"},
  };
  for (const auto &r : rows) {
    fs::current_path(at(std::string("@/") + r.cwd));
    set_path(r.path);
    std::string row = std::string("PATH=") + (r.path ? r.path : "(unset)") +
                      " cwd=" + r.cwd;
    EXPECT_EQ(take(make_relative_prefix_ignore_links("kiln-ar", "/usr/bin/",
                                                     "/usr/lib/kiln/")),
              maybe_at(r.plain))
        << row;
    EXPECT_EQ(take(make_relative_prefix("kiln-ar", "/usr/bin/",
                                        "/usr/lib/kiln/")),
              maybe_at(r.resolved))
        << row;
  }
}

// A program beyond 4 GiB along PATH is found as any other: without
// large-file support stat() fails with EOVERFLOW on a 32-bit target, and
// the search would go on past it.
static_assert(sizeof(off_t) >= 8, "built without large-file support");
TEST_F(RelocateTree, PathSearchFindsAProgramLargerThanFourGiB) {
  const std::string why =
      sparse_file("big/kiln-ar", kExec, (off_t{5} << 30) + 1);
  if (!why.empty())
    GTEST_SKIP() << "the temporary file system refuses a 5 GiB sparse file ("
                 << why << ")";
  file("later/kiln-ar", kExec);
  dir("empty");
  fs::current_path(at("@/empty"));
  set_path("@/big:@/later");
  EXPECT_EQ(take(make_relative_prefix_ignore_links("kiln-ar", "/usr/bin/",
                                                   "/usr/lib/kiln/")),
            at("@/big/../lib/kiln/"));
  EXPECT_EQ(take(make_relative_prefix("kiln-ar", "/usr/bin/",
                                      "/usr/lib/kiln/")),
            at("@/big/../lib/kiln/"));
}

// A name with a '/' anywhere is never looked up along PATH.
TEST_F(RelocateTree, NameWithSlashSkipsPathSearch) {
  file("exec/kiln-ar", kExec);
  dir("empty");
  fs::current_path(at("@/empty"));
  set_path("@/exec");
  EXPECT_EQ(take(make_relative_prefix_ignore_links("./kiln-ar", "/usr/bin/",
                                                   "/usr/lib/kiln/")),
            "./../lib/kiln/");
}

// The candidate buffer is sized from PATH: on the stack up to 4031 bytes,
// on the heap beyond. One element that fills the buffer exactly (it needs
// an added '/') around that limit, and a PATH of 128 KiB.
TEST_F(RelocateTree, LongPathValues) {
  file("exec/kiln-ar", kExec);
  dir("empty");
  fs::current_path(at("@/empty"));
  const std::string name = "kiln-ar";
  for (std::size_t size : {4029u, 4030u, 4031u, 4032u, 4033u}) {
    // size = strlen(PATH) + 1 + strlen(name) + 1
    std::size_t slashes = size - name.size() - 2 - root_.size() - 4;
    std::string element = root_ + std::string(slashes, '/') + "exec";
    ASSERT_EQ(element.size() + 1 + name.size() + 1, size);
    setenv("PATH", element.c_str(), 1);
    EXPECT_EQ(take(make_relative_prefix_ignore_links(name.c_str(), "/usr/bin/",
                                                     "/usr/lib/kiln/")),
              element + "/../lib/kiln/")
        << "buffer of " << size << " bytes";
    EXPECT_EQ(take(make_relative_prefix(name.c_str(), "/usr/bin/",
                                        "/usr/lib/kiln/")),
              at("@/exec/../lib/kiln/"))
        << "buffer of " << size << " bytes";
  }

  std::string many;
  while (many.size() < 128 * 1024) many += at("@/empty:@/none:");
  many += at("@/exec");
  setenv("PATH", many.c_str(), 1);
  EXPECT_EQ(take(make_relative_prefix("kiln-ar", "/usr/bin/",
                                      "/usr/lib/kiln/")),
            at("@/exec/../lib/kiln/"));

  // One element longer than any path the system accepts: nothing found.
  std::string huge = root_ + std::string(128 * 1024, '/') + "exec";
  setenv("PATH", huge.c_str(), 1);
  EXPECT_EQ(take(make_relative_prefix("kiln-ar", "/usr/bin/",
                                      "/usr/lib/kiln/")),
            "../lib/kiln/");

  std::string colons(128 * 1024, ':');
  setenv("PATH", colons.c_str(), 1);
  EXPECT_EQ(take(make_relative_prefix_ignore_links("kiln-ar", "/usr/bin/",
                                                   "/usr/lib/kiln/")),
            "../lib/kiln/");
}

// Relocation through real symbolic links from another directory.
TEST_F(RelocateTree, SymbolicLinksAreResolved) {
  file("opt/tc/bin/kiln-ar", kExec);
  link("@/opt/tc/bin/kiln-ar", "usr/local/bin/kiln-ar");
  dir("usr/rel/bin");
  fs::create_symlink("../../../opt/tc/bin/kiln-ar",
                     at("@/usr/rel/bin/kiln-ar"));
  link("@/opt/tc/bin", "bindir");
  link("@/loop/kiln-ar", "loop/kiln-ar");

  struct Row {
    const char *program, *bin_dir, *prefix_dir, *plain, *resolved;
  };
  const char *B = "/usr/bin/", *L = "/usr/lib/kiln/";
  const Row rows[] = {
      {"@/usr/local/bin/kiln-ar", B, L, "@/usr/local/bin/../lib/kiln/",
       "@/opt/tc/bin/../lib/kiln/"},
      {"@/usr/rel/bin/kiln-ar", B, L, "@/usr/rel/bin/../lib/kiln/",
       "@/opt/tc/bin/../lib/kiln/"},
      {"@/bindir/kiln-ar", B, L, "@/bindir/../lib/kiln/",
       "@/opt/tc/bin/../lib/kiln/"},
      // Installed in place once the link is followed.
      {"@/usr/local/bin/kiln-ar", "@/opt/tc/bin/", "@/opt/tc/lib/",
       "@/usr/local/bin/../lib/", nullptr},
      // "//" differs from "/" until canonicalised.
      {"/@/opt/tc/bin/kiln-ar", "@/opt/tc/bin/", "@/opt/tc/lib/",
       "/@/opt/tc/bin/../lib/", nullptr},
      // A loop cannot be resolved: the name is used as it is.
      {"@/loop/kiln-ar", B, L, "@/loop/../lib/kiln/", "@/loop/../lib/kiln/"},
  };
  for (const auto &r : rows) {
    std::string program = at(std::string_view(r.program));
    std::string bin = at(std::string_view(r.bin_dir));
    std::string prefix = at(std::string_view(r.prefix_dir));
    EXPECT_EQ(take(make_relative_prefix_ignore_links(
                  program.c_str(), bin.c_str(), prefix.c_str())),
              maybe_at(r.plain))
        << r.program << " " << r.bin_dir;
    EXPECT_EQ(take(make_relative_prefix(program.c_str(), bin.c_str(),
                                        prefix.c_str())),
              maybe_at(r.resolved))
        << r.program << " " << r.bin_dir;
  }
}

// A program path far beyond the platform's limit is used as it is.
TEST_F(RelocateTree, ProgramPathBeyondPathMax) {
  std::string dirs;
  while (dirs.size() < 64 * 1024) dirs += "a/";
  std::string program = root_ + "/" + dirs + "kiln-ar";
  std::string want = root_ + "/" + dirs + "../lib/kiln/";
  EXPECT_EQ(take(make_relative_prefix(program.c_str(), "/usr/bin/",
                                      "/usr/lib/kiln/")),
            want);
}

TEST_F(RelocateTree, LrealpathCanonicalOrUnchanged) {
  file("opt/tc/bin/kiln-ar", kExec);
  link("@/opt/tc/bin/kiln-ar", "usr/local/bin/kiln-ar");
  link("@/loop/kiln-ar", "loop/kiln-ar");
  fs::current_path(at("@/opt/tc"));

  std::string long_missing = at("@/missing/");
  while (long_missing.size() < 5000) long_missing += "a/";
  struct Row {
    std::string name, want;
  };
  const Row rows[] = {
      {at("@/opt/tc/bin/kiln-ar"), at("@/opt/tc/bin/kiln-ar")},
      {at("@/usr/local/bin/kiln-ar"), at("@/opt/tc/bin/kiln-ar")},
      {at("@/usr/local/bin/../../local/./bin//kiln-ar"),
       at("@/opt/tc/bin/kiln-ar")},
      {"bin/kiln-ar", at("@/opt/tc/bin/kiln-ar")},
      {at("@/missing"), at("@/missing")},
      {"", ""},
      {at("@/loop/kiln-ar"), at("@/loop/kiln-ar")},
      {"nothing/\xff\xfe", "nothing/\xff\xfe"},
      {long_missing, long_missing},
  };
  for (const auto &r : rows) {
    char *got = lrealpath(r.name.c_str());
    ASSERT_NE(got, nullptr) << r.name;
    EXPECT_NE(got, r.name.c_str()) << "must be a new copy: " << r.name;
    EXPECT_EQ(take(got), r.want) << r.name;
  }
}

// ---- Allocation failures ------------------------------------------------

int g_allocations = 0;
int g_fail_at = 0;  // 1-based; 0: never fail

void *failing_malloc(std::size_t size) {
  if (++g_allocations == g_fail_at) return nullptr;
  return kiln_test::held_malloc(size);
}

// Runs `op` once to count its allocations, then once for each of them with
// that allocation failing: every such run must give null and leave no block
// of the module's allocated.
template <typename Op>
void fail_each_allocation(const char *what, Op op) {
  kiln::relocate_malloc_hook = failing_malloc;
  g_allocations = 0;
  g_fail_at = 0;
  Text ok = take(op());
  int total = g_allocations;
  ASSERT_TRUE(ok.has_value()) << what;
  ASSERT_GT(total, 0) << what;
  EXPECT_EQ(kiln_test::blocks_held(), 0u) << what;
  for (int k = 1; k <= total; ++k) {
    g_allocations = 0;
    g_fail_at = k;
    EXPECT_EQ(take(op()), std::nullopt) << what << ": allocation " << k;
    EXPECT_EQ(kiln_test::blocks_held(), 0u) << what << ": allocation " << k;
    kiln_test::forget_held_blocks();
  }
  kiln::relocate_malloc_hook = nullptr;
}

TEST_F(RelocateTree, AllocationFailureGivesNull) {
  file("exec/kiln-ar", kExec);
  dir("empty");
  fs::current_path(at("@/empty"));
  fail_each_allocation("absolute", [] {
    return make_relative_prefix_ignore_links("/opt/tc/bin/kiln-ar",
                                             "/usr/bin/", "/usr/lib/kiln/");
  });
  // A long PATH puts the candidate buffer on the heap.
  std::string path = root_ + std::string(5000, '/') + "exec";
  setenv("PATH", path.c_str(), 1);
  fail_each_allocation("PATH search", [] {
    return make_relative_prefix("kiln-ar", "/usr/bin/", "/usr/lib/kiln/");
  });
  fail_each_allocation("lrealpath", [] { return lrealpath("/"); });
}

// ---- Where the PATH candidate lives --------------------------------------

std::vector<std::size_t> g_sizes;

void *recording_malloc(std::size_t size) {
  g_sizes.push_back(size);
  return kiln_test::held_malloc(size);
}

// The sizes, sorted, of every allocation the module makes in `op`, whose
// result is checked against `expected` and released.
template <typename Op>
std::vector<std::size_t> sizes_of(Op op, const Text &expected,
                                  const std::string &what) {
  g_sizes.clear();
  g_sizes.reserve(64);
  kiln::relocate_malloc_hook = recording_malloc;
  char *result = op();
  kiln::relocate_malloc_hook = nullptr;
  EXPECT_EQ(take(result), expected) << what;
  EXPECT_EQ(kiln_test::blocks_held(), 0u) << what;
  kiln_test::forget_held_blocks();
  std::vector<std::size_t> sizes = g_sizes;
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

std::vector<std::size_t> plus(std::vector<std::size_t> sizes,
                              std::size_t extra) {
  sizes.push_back(extra);
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The candidate buffer holds the longest candidate PATH can give: the whole
// value as one element, a '/', the name and its NUL ("./" for an empty
// value). Up to 4031 bytes it lives on the stack; one byte more and the
// search makes exactly one allocation of that size, however many elements
// it tries. Each case is compared with the same call without a candidate
// (PATH short or unset), which makes the same other allocations.
TEST_F(RelocateTree, PathCandidateOnTheStackUpToItsLimit) {
  file("exec/kiln-ar", kExec);
  dir("empty");
  fs::current_path(at("@/empty"));
  const std::string name = "kiln-ar";
  const Text found = at("@/exec/../lib/kiln/");
  auto resolving = [&name] {
    return make_relative_prefix(name.c_str(), "/usr/bin/", "/usr/lib/kiln/");
  };

  setenv("PATH", at("@/exec").c_str(), 1);
  const auto base = sizes_of(resolving, found, "short PATH");
  ASSERT_FALSE(base.empty());
  for (std::size_t size : {4031u, 4032u}) {
    // size = strlen(PATH) + 1 + strlen(name) + 1, PATH one element
    std::string element =
        root_ + std::string(size - name.size() - 2 - root_.size() - 4, '/') +
        "exec";
    ASSERT_EQ(element.size() + 1 + name.size() + 1, size);
    setenv("PATH", element.c_str(), 1);
    EXPECT_EQ(sizes_of(resolving, found, "PATH element"),
              size <= 4031 ? base : plus(base, size))
        << "candidate of " << size << " bytes";
  }

  // Many elements: still one allocation, for the whole value.
  std::string many;
  while (many.size() < 64 * 1024) many += at("@/empty:@/none:");
  many += at("@/exec");
  setenv("PATH", many.c_str(), 1);
  EXPECT_EQ(sizes_of(resolving, found, "long PATH"),
            plus(base, many.size() + 1 + name.size() + 1));

  // An empty PATH stands for "./": a bare name too long to be found there
  // needs 2 + its length + 1 bytes, and stays bare.
  for (std::size_t size : {4031u, 4032u}) {
    const std::string bare(size - 3, 'k');
    auto plain = [&bare] {
      return make_relative_prefix_ignore_links(bare.c_str(), "/usr/bin/",
                                               "/usr/lib/kiln/");
    };
    unsetenv("PATH");
    const auto no_search = sizes_of(plain, "../lib/kiln/", "PATH unset");
    setenv("PATH", "", 1);
    EXPECT_EQ(sizes_of(plain, "../lib/kiln/", "PATH empty"),
              size <= 4031 ? no_search : plus(no_search, size))
        << "candidate of " << size << " bytes";
  }
}

TEST(SplitDirectoriesAlloc, FailureReleasesAndLeavesCount) {
  kiln::relocate_malloc_hook = failing_malloc;
  for (int k = 1; k <= 4; ++k) {  // the array, then each of 3 components
    g_allocations = 0;
    g_fail_at = k;
    int count = -7;
    EXPECT_EQ(kiln::split_directories("/usr/bin/x", &count), nullptr)
        << "alloc " << k;
    EXPECT_EQ(count, -7) << "alloc " << k;
    EXPECT_EQ(kiln_test::blocks_held(), 0u) << "alloc " << k;
    kiln_test::forget_held_blocks();
  }
  kiln::relocate_malloc_hook = nullptr;
}

}  // namespace

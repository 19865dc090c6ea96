// Prefix lists: building, adding at either end, the file search over real
// files in a fresh temporary tree, and the trace lines.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/search.h"
#include "tests/support/alloc_seam.h"
#include "tests/common/temp_tree.h"

namespace fs = std::filesystem;

namespace {

using Text = std::optional<std::string>;

// A list owned by the test: the module never releases lists, so the test
// frees the entries itself.
struct List {
  // Value-initialised to no entries and a max_prefix_len of 0, the empty list that the tests build
  // on.
  path_prefix list{};
  List() = default;
  // A copy would share the entries, and the two destructors would free the same blocks twice.
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  ~List() {
    for (prefix_entry *e = list.entries; e != nullptr;) {
      // The link is read before the entry that holds it is freed. The prefix text is a separate
      // malloc block and goes first, while the entry can still be read.
      prefix_entry *next = e->next;
      std::free(e->prefix);
      std::free(e);
      e = next;
    }
  }
  // Copies the texts in list order, so one comparison checks content, order and count together.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const prefix_entry *e = list.entries; e != nullptr; e = e->next)
      out.emplace_back(e->prefix);
    return out;
  }
};

// Takes ownership of a malloc'd result. The text is copied before the block is freed, and null
// becomes nullopt, so "not found" stays distinct from an empty string.
Text take(char *result) {
  if (result == nullptr) return std::nullopt;
  std::string text = result;
  std::free(result);
  return text;
}

// Restores an environment variable at the end of a test.
class SavedEnv {
 public:
  // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
  // variable leaves value_ empty, which the destructor tells apart from a variable set to "".
  explicit SavedEnv(const char *name) : name_(name) {
    if (const char *v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char *name_;
  std::optional<std::string> value_;
};

// Trace output: turned on for the scope, captured from stderr.
class Trace {
 public:
  explicit Trace(bool on) { find_file_set_debug(on); }
  // The switch outlives the list and the test, so it is cleared here even when an assertion ends
  // the scope early.
  ~Trace() { find_file_set_debug(0); }
  // GoogleTest allows one stderr capture at a time, so each start() needs its stop() before the
  // next capture begins.
  void start() { testing::internal::CaptureStderr(); }
  std::string stop() { return testing::internal::GetCapturedStderr(); }
};

// want_max is the length in bytes of the longest stored prefix, with any added '/' counted:
// "/usr/bin" is stored as "/usr/bin/", which gives 9.
struct StringCase {
  const char *text;
  std::vector<std::string> want;
  int want_max;
};

TEST(PrefixFromString, ElementsBecomeDirectoryPrefixes) {
  // n separators give n + 1 elements, so "::" yields three. An empty element becomes "./", and a
  // '/' is added where the element does not end in one. Nothing else is normalised: "a//" and
  // "./b/../" stay as written, the latter giving the maximum of 7.
  const StringCase cases[] = {
      {"/usr/bin:/opt/x/", {"/usr/bin/", "/opt/x/"}, 9},
      {"", {"./"}, 2},
      {"::", {"./", "./", "./"}, 2},
      {"a:", {"a/", "./"}, 2},
      {":a", {"./", "a/"}, 2},
      {"a//:./b/../", {"a//", "./b/../"}, 7},
      {"rel:/", {"rel/", "/"}, 4},
      {"\xff\xfe:\x80", {"\xff\xfe/", "\x80/"}, 3},
  };
  for (const auto &c : cases) {
    List l;
    prefix_from_string(c.text, &l.list);
    EXPECT_EQ(l.entries(), c.want) << "text '" << c.text << "'";
    EXPECT_EQ(l.list.max_prefix_len, c.want_max) << "text '" << c.text << "'";
  }
}

// New elements go behind existing entries; max_prefix_len only grows.
TEST(PrefixFromString, AppendsToExistingList) {
  List l;
  add_prefix_begin(&l.list, "/a/long/first/prefix/");
  add_prefix(&l.list, "second");
  prefix_from_string("x:y/", &l.list);
  EXPECT_EQ(l.entries(),
            (std::vector<std::string>{"/a/long/first/prefix/", "second", "x/",
                                      "y/"}));
  // The first prefix has 21 bytes; "second" (6), "x/" and "y/" (2 each) are shorter and must not
  // lower the maximum.
  EXPECT_EQ(l.list.max_prefix_len, 21);
  prefix_from_string("/a/longer/one/than/before", &l.list);
  // The text has 25 bytes and gains a '/', so the maximum rises from 21 to 26.
  EXPECT_EQ(l.list.max_prefix_len, 26);
  EXPECT_EQ(l.entries().back(), "/a/longer/one/than/before/");
}

// Large texts: a million empty elements, and one element of 64 KiB.
TEST(PrefixFromString, LargeTexts) {
  {
    std::string colons(1000000, ':');
    List l;
    add_prefix(&l.list, "first/");
    prefix_from_string(colons.c_str(), &l.list);
    // Counts the entries behind "first/". A million colons separate 1,000,001 empty elements,
    // hence the size + 1 below.
    std::size_t n = 0;
    const prefix_entry *e = l.list.entries;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->prefix, "first/");
    for (e = e->next; e != nullptr; e = e->next, ++n)
      ASSERT_STREQ(e->prefix, "./") << "entry " << n;
    EXPECT_EQ(n, colons.size() + 1);
    // "first/" has 6 bytes and still exceeds the 2 of "./", however many of those follow it.
    EXPECT_EQ(l.list.max_prefix_len, 6);
  }
  {
    std::string one(64 * 1024, 'd');
    List l;
    prefix_from_string(one.c_str(), &l.list);
    EXPECT_EQ(l.entries(), std::vector<std::string>{one + "/"});
    EXPECT_EQ(l.list.max_prefix_len, 64 * 1024 + 1);
  }
}

// An unset variable leaves the list untouched, while one set to "" counts as a single empty
// element and adds "./". The "keep/" entry shows that existing entries stay in front.
TEST(PrefixFromEnv, UnsetEmptyAndSet) {
  const char *var = "KILN_SEARCH_TEST_VAR";
  SavedEnv saved(var);
  struct Row {
    const char *value;  // null: unset
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {nullptr, {"keep/"}}, {"", {"keep/", "./"}}, {"a:b/", {"keep/", "a/", "b/"}}};
  for (const auto &r : rows) {
    if (r.value)
      setenv(var, r.value, 1);
    else
      unsetenv(var);
    List l;
    add_prefix(&l.list, "keep/");
    prefix_from_env(var, &l.list);
    EXPECT_EQ(l.entries(), r.want) << (r.value ? r.value : "(unset)");
  }
}

// Unlike prefix_from_string, these calls store the text verbatim: "only" gains no '/' and "" stays
// empty.
TEST(AddPrefix, EitherEndStoresCopyAsGiven) {
  List a, b;
  add_prefix(&a.list, "only");
  add_prefix_begin(&b.list, "only");
  EXPECT_EQ(a.entries(), std::vector<std::string>{"only"});
  EXPECT_EQ(b.entries(), std::vector<std::string>{"only"});

  List l;
  char buf[] = "b/";
  add_prefix(&l.list, buf);
  buf[0] = 'q';  // the entry holds its own copy
  add_prefix_begin(&l.list, "a/");
  add_prefix(&l.list, "c/");
  add_prefix_begin(&l.list, "z");
  // The last argument picks the end: 0 appends, as add_prefix does, and 1 puts the entry in front,
  // as add_prefix_begin does. That is why "" ends up before "z".
  do_add_prefix(&l.list, "end/", 0);
  do_add_prefix(&l.list, "", 1);
  add_prefix(&l.list, "a/");  // duplicates are kept
  EXPECT_EQ(l.entries(), (std::vector<std::string>{"", "z", "a/", "b/", "c/",
                                                    "end/", "a/"}));
  // Set by "end/", the longest text added, with no byte for a separator because none is appended.
  EXPECT_EQ(l.list.max_prefix_len, 4);
  // The fourth entry is "b/", added from buf; its text must lie in a block of its own.
  EXPECT_NE(l.list.entries->next->next->next->prefix, buf);
}

// ---- Searching -----------------------------------------------------------

class SearchTree : public kiln_test::TempTree {
 protected:
  SearchTree() : TempTree("search") {}

  void TearDown() override {
    // The trace switch is global to the process, so a test that left it on would make later ones
    // print.
    find_file_set_debug(0);
    TempTree::TearDown();
  }

  // Every kind of candidate for the name "tool".
  void populate() {
    // A directory usually passes access() with X_OK, so rejecting it takes a check of the file
    // type as well.
    dir("dir/tool");
    // No execute bit is set for any class, so on Linux X_OK fails here even when the tests run as
    // root.
    file("noexec/tool", 0644);
    file("exec/tool", 0755);
    link("@/exec/tool", "filelink/tool");
    link("@/dir/tool", "dirlink/tool");
    // The link points at itself, so following it fails and the search has to move on to the next
    // entry.
    link("@/loop/tool", "loop/tool");
    file("\xff\xfe/tool", 0755);
  }
};

struct SearchCase {
  std::vector<const char *> prefixes;  // '@' stands for the root
  const char *name;
  int mode;
  const char *want;  // null: not found
};

TEST_F(SearchTree, FindsFirstCandidatePassingAllTests) {
  populate();
  // More than 6000 bytes exceeds Linux's path limit of 4096, so the system call on this candidate
  // fails; the search must go on to "@/exec/". The cases hold deep.c_str(), so the string must not
  // change after this loop.
  std::string deep = "@/";
  while (deep.size() < 6000) deep += "x/";
  // Candidates are prefix and name joined with nothing between them, as "@/exec/t" with "ool"
  // shows. The mode can change the winner: "@/noexec/tool" is passed over for X_OK but taken for
  // R_OK and F_OK. A directory is refused through the list, yet accepted as an absolute name.
  const SearchCase cases[] = {
      {{"@/dir/", "@/exec/"}, "tool", X_OK, "@/exec/tool"},
      {{"@/dir/"}, "tool", F_OK, nullptr},
      {{"@/noexec/", "@/exec/"}, "tool", X_OK, "@/exec/tool"},
      {{"@/noexec/"}, "tool", X_OK, nullptr},
      {{"@/noexec/", "@/exec/"}, "tool", R_OK, "@/noexec/tool"},
      {{"@/noexec/", "@/exec/"}, "tool", F_OK, "@/noexec/tool"},
      {{"@/dirlink/", "@/loop/", "@/filelink/"}, "tool", X_OK,
       "@/filelink/tool"},
      {{"@/missing/", deep.c_str(), "@/exec/"}, "tool", X_OK, "@/exec/tool"},
      {{"@/exec/t"}, "ool", X_OK, "@/exec/tool"},
      {{"@/"}, "exec/tool", X_OK, "@/exec/tool"},
      {{"@/\xff\xfe/"}, "tool", X_OK, "@/\xff\xfe/tool"},
      {{"@/exec/", "@/exec/"}, "tool", X_OK, "@/exec/tool"},
      {{"@/exec/"}, "nothing", F_OK, nullptr},
      {{}, "tool", F_OK, nullptr},
      // Absolute names: access() alone decides, the list is not consulted.
      {{}, "@/exec/tool", X_OK, "@/exec/tool"},
      {{"@/exec/"}, "@/dir/tool", X_OK, "@/dir/tool"},
      {{"@/exec/"}, "@/noexec/tool", X_OK, nullptr},
      {{"@/"}, "@/missing", F_OK, nullptr},
  };
  for (const auto &c : cases) {
    List l;
    std::string row = std::string("name ") + c.name + " in";
    for (const char *p : c.prefixes) {
      // The string from at() dies at the end of this statement, which is fine because add_prefix
      // stores a copy.
      add_prefix(&l.list, at(p).c_str());
      row += std::string(" ") + p;
    }
    Text want = c.want ? Text(at(c.want)) : std::nullopt;
    EXPECT_EQ(take(find_a_file(&l.list, at(c.name).c_str(), c.mode)), want)
        << row;
  }
}

// One allocation per search, found or not, for every candidate: exactly the
// longest prefix the list has held, the name and the NUL.
// A file beyond 4 GiB is found as any other. Without large-file support
// stat() fails with EOVERFLOW on a 32-bit target and the file would count
// as absent; the same failure comes from inode numbers above 2^32.
static_assert(sizeof(off_t) >= 8, "built without large-file support");
TEST_F(SearchTree, FindsAFileLargerThanFourGiB) {
  // 5 * 2^30 + 1 is 5368709121 bytes, beyond what 32 bits can hold. A non-empty return value is
  // the reason the file could not be made, and the test is then skipped.
  const std::string why =
      sparse_file("big/tool", 0755, (off_t{5} << 30) + 1);
  if (!why.empty())
    GTEST_SKIP() << "the temporary file system refuses a 5 GiB sparse file ("
                 << why << ")";
  for (int mode : {F_OK, R_OK, X_OK}) {
    List l;
    add_prefix(&l.list, at("@/big/").c_str());
    EXPECT_EQ(take(find_a_file(&l.list, "tool", mode)), at("@/big/tool"))
        << "mode " << mode;
  }
}

TEST_F(SearchTree, OneAllocationPerSearchSizedForTheLongestCandidate) {
  populate();
  struct Row {
    std::vector<const char *> prefixes;
    const char *name;
    const char *want;  // null: not found
  };
  const Row rows[] = {
      {{"@/exec/"}, "tool", "@/exec/tool"},
      {{"@/missing/", "@/dir/", "@/noexec/", "@/a/much/longer/prefix/",
        "@/exec/"},
       "tool", "@/exec/tool"},
      {{"@/exec/", "@/missing/and/long/"}, "tool", "@/exec/tool"},
      {{"@/dir/", "@/noexec/"}, "tool", nullptr},
      {{"@/"}, "exec/tool", "@/exec/tool"},
      {{}, "tool", nullptr},
      {{}, "@/exec/tool", "@/exec/tool"},
      {{"@/exec/"}, "@/missing", nullptr},
  };
  for (const auto &r : rows) {
    List l;
    for (const char *p : r.prefixes) add_prefix(&l.list, at(p).c_str());
    const std::string name = at(r.name);
    // The sum is the same whether or not the name is absolute or found. For an empty list and
    // "tool" it is 0 + 4 + 1 = 5 bytes.
    const std::size_t want_size =
        static_cast<std::size_t>(l.list.max_prefix_len) + name.size() + 1;
    char *got;
    std::vector<std::size_t> sizes;
    {
      // The recorder covers the search alone; its sizes are copied out before the block ends, so
      // the allocations of the checks below are not counted.
      kiln_test::AllocRecorder rec;
      got = find_a_file(&l.list, name.c_str(), X_OK);
      sizes = rec.sizes();
    }
    EXPECT_EQ(take(got), r.want ? Text(at(r.want)) : std::nullopt) << name;
    // Comparing with a one-element vector checks the number of allocations as well as the size: a
    // second one for another candidate would fail here.
    EXPECT_EQ(sizes, std::vector<std::size_t>{want_size}) << name;
  }
}

// Relative entries give relative results.
TEST_F(SearchTree, RelativeEntries) {
  populate();
  fs::current_path(root_);
  List l;
  add_prefix(&l.list, "./");
  add_prefix(&l.list, "");
  // Both entries lead to the same file. "./" comes first and wins, and its text is kept in the
  // result.
  EXPECT_EQ(take(find_a_file(&l.list, "exec/tool", X_OK)), "./exec/tool");
  List bare;
  add_prefix(&bare.list, "");
  // An empty prefix adds nothing, so the result equals the name.
  EXPECT_EQ(take(find_a_file(&bare.list, "exec/tool", X_OK)), "exec/tool");
  // A list built from a text that holds an empty element searches ./
  List from_text;
  // There is no at() here, so "@/none/" is a literal relative directory that does not exist. The
  // two empty elements after it become "./", and the first of them finds the file.
  prefix_from_string("@/none::", &from_text.list);
  EXPECT_EQ(take(find_a_file(&from_text.list, "exec/tool", X_OK)),
            "./exec/tool");
}

// A list whose fields were set by hand with too small a max_prefix_len
// must not overrun the search buffer: its long entries count as absent.
TEST_F(SearchTree, UnderstatedMaxPrefixLen) {
  populate();
  List l;
  add_prefix(&l.list, at("@/exec/").c_str());
  add_prefix(&l.list, "e/");
  // Set after the adds, which would raise it again. Room for 2 + 4 + 1 = 7 bytes fits "e/tool" but
  // not the path under "@/exec/". That file does exist, so getting null shows that its entry was
  // skipped.
  l.list.max_prefix_len = 2;
  EXPECT_EQ(take(find_a_file(&l.list, "tool", X_OK)), std::nullopt);
  // Taken literally, -5 + 4 + 1 leaves 0 bytes, so a negative length must not be used as it stands
  // to size the buffer or to decide what fits.
  l.list.max_prefix_len = -5;
  EXPECT_EQ(take(find_a_file(&l.list, "tool", X_OK)), std::nullopt);
}

// ---- Trace lines ---------------------------------------------------------

TEST_F(SearchTree, TraceLines) {
  populate();
  const std::string tool = at("@/exec/tool");
  struct Row {
    const char *what;
    // Each operation runs twice, traced and untraced, so it builds its own List and carries
    // nothing over.
    std::function<void()> op;
    std::string want;
  };
  const Row rows[] = {
      {"from string",
       [] {
         List l;
         prefix_from_string("/usr/bin::x/", &l.list);
       },
       "Convert string '/usr/bin::x/' into prefixes, separator = ':'\n"
       "  - add prefix: /usr/bin/\n"
       "  - add prefix: ./\n"
       "  - add prefix: x/\n"},
      {"empty string",
       [] {
         List l;
         prefix_from_string("", &l.list);
       },
       "Convert string '' into prefixes, separator = ':'\n"
       "  - add prefix: ./\n"},
      {"add_prefix is silent",
       [] {
         // The "add prefix" lines come from converting a string, not from adding an entry
         // directly.
         List l;
         add_prefix(&l.list, "a/");
         add_prefix_begin(&l.list, "b/");
       },
       ""},
      {"found in list",
       [this] {
         List l;
         add_prefix(&l.list, at("@/dir/").c_str());
         add_prefix(&l.list, at("@/exec/").c_str());
         // A hit through the list prints no "found" line; that line belongs to absolute names.
         take(find_a_file(&l.list, "tool", X_OK));
       },
       "Looking for 'tool'\n"},
      {"not found in non-empty list",
       [this] {
         List l;
         add_prefix(&l.list, at("@/exec/").c_str());
         // A miss in a list with entries prints no failure line either.
         take(find_a_file(&l.list, "nothing", F_OK));
       },
       "Looking for 'nothing'\n"},
      {"relative name, empty list",
       [] {
         List l;
         take(find_a_file(&l.list, "tool", F_OK));
       },
       "Looking for 'tool'\n  - failed: no entries in prefix list\n"},
      {"absolute found",
       [&tool] {
         List l;
         take(find_a_file(&l.list, tool.c_str(), X_OK));
       },
       "Looking for '" + tool + "'\n  - found: absolute path\n"},
      {"absolute missing, empty list",
       [] {
         List l;
         // An absolute name that fails goes on to the check for an empty list, so both failure
         // lines appear. The next row has one entry and gets just the first.
         take(find_a_file(&l.list, "/nonexistent/kiln", F_OK));
       },
       "Looking for '/nonexistent/kiln'\n"
       "  - failed to locate using absolute path\n"
       "  - failed: no entries in prefix list\n"},
      {"absolute missing, non-empty list",
       [] {
         List l;
         add_prefix(&l.list, "/");
         take(find_a_file(&l.list, "/nonexistent/kiln", F_OK));
       },
       "Looking for '/nonexistent/kiln'\n"
       "  - failed to locate using absolute path\n"},
  };
  for (const auto &r : rows) {
    for (bool on : {true, false}) {
      // The switch is set before the capture starts, and stop() runs before this object is
      // destroyed. The untraced pass must print nothing at all.
      Trace trace(on);
      trace.start();
      r.op();
      EXPECT_EQ(trace.stop(), on ? r.want : "") << r.what << (on ? "" : " (off)");
    }
  }
}

// Any nonzero value turns tracing on, negative ones included; 0 turns it off
// again.
TEST(TraceSwitch, AnyNonzeroValueIsOn) {
  struct Row {
    int value;
    bool on;
  };
  // The zeros follow nonzero values, so they show tracing being turned off again. 256 and INT_MIN
  // have a low byte of zero and would read as off if the value were narrowed to 8 bits; the
  // negative values would fail a test for greater than zero.
  const Row rows[] = {{1, true},       {-1, true}, {2, true},  {INT_MIN, true},
                      {INT_MAX, true}, {0, false}, {-7, true}, {256, true},
                      {0, false}};
  for (const Row &r : rows) {
    find_file_set_debug(r.value);
    // Captured directly, since Trace takes a bool and would turn each value into 0 or 1.
    testing::internal::CaptureStderr();
    List l;
    take(find_a_file(&l.list, "kiln-trace", F_OK));
    std::string got = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, r.on ? "Looking for 'kiln-trace'\n"
                          "  - failed: no entries in prefix list\n"
                        : "")
        << "find_file_set_debug(" << r.value << ")";
  }
  find_file_set_debug(0);
}

TEST(TraceSwitch, EnvUnsetPrintsNothing) {
  SavedEnv saved("KILN_SEARCH_TEST_VAR");
  unsetenv("KILN_SEARCH_TEST_VAR");
  // With tracing on, empty output shows that an unset variable is not converted at all; a variable
  // set to "" would go through as an empty string and add "./".
  Trace trace(true);
  trace.start();
  List l;
  prefix_from_env("KILN_SEARCH_TEST_VAR", &l.list);
  EXPECT_EQ(trace.stop(), "");
  EXPECT_EQ(l.list.entries, nullptr);
  EXPECT_EQ(l.list.max_prefix_len, 0);
}

}  // namespace

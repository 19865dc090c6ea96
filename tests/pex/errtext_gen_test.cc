// The build-time generator of the error-text table, run as a program: its
// command line, a file it cannot write, and the table it makes for a C
// library that answers one fixed text for numbers without a text of its
// own (the generator's copy with a made-up strerror).

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/temp_tree.h"
#include "tests/support/child.h"

#if !defined(KILN_ERRTEXT_GEN) || !defined(KILN_ERRTEXT_GEN_FIXED_TEXT)
#error "the build names the generator programs"
#endif

namespace {

using namespace kiln_test;

// Runs `program` with exactly `args` after its name.
ChildResult generate(const char *program, const std::vector<std::string> &args) {
  return run_in_child([&] {
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  });
}

class ErrtextGen : public TempTree {
 protected:
  ErrtextGen() : TempTree("errtext-gen") {}
};

// Exactly one argument, the output file; anything else is a usage error
// and writes nothing.
TEST_F(ErrtextGen, WantsExactlyOneArgument) {
  const std::string out = at("@/table.inc");
  const std::vector<std::vector<std::string>> rows = {{}, {out, out}};
  for (const auto &args : rows) {
    SCOPED_TRACE(args.size());
    ChildResult r = generate(KILN_ERRTEXT_GEN, args);
    EXPECT_EQ(r.how, "exit 2");
    EXPECT_EQ(r.err, std::string("usage: ") + KILN_ERRTEXT_GEN + " OUTPUT\n");
    EXPECT_EQ(r.out, "");
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing is written";
  }
}

// A file that cannot be opened, or whose data cannot be written, fails the
// build step with a message.
TEST_F(ErrtextGen, OutputThatCannotBeWrittenFails) {
  const std::string missing = at("@/no/such/dir/table.inc");
  struct Row {
    std::string path, err;
  } rows[] = {
      {missing, std::string(KILN_ERRTEXT_GEN) + ": " + missing +
                    ": No such file or directory\n"},
      {"/dev/full", std::string(KILN_ERRTEXT_GEN) + ": cannot write /dev/full\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    ChildResult r = generate(KILN_ERRTEXT_GEN, {row.path});
    EXPECT_EQ(r.how, "exit 1");
    EXPECT_EQ(r.err, row.err);
  }
}

// With one fixed text for unknown numbers, an entry is null exactly where
// strerror gives that text, whatever the other texts are (one sorts before
// it), the table ends at the highest number with a text, and quotes,
// backslashes, control characters and bytes of 0x80 and above are written
// as escapes.
TEST_F(ErrtextGen, TableOfALibraryWithOneFixedText) {
  const std::string out = at("@/table.inc");
  ChildResult r = generate(KILN_ERRTEXT_GEN_FIXED_TEXT, {out});
  ASSERT_EQ(r.how, "exit 0") << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out),
            "// Made by pex/errtext_gen.cc when the library was built: strerror(n)\n"
            "// in the C locale, null where n has no text. Do not edit.\n"
            "constexpr const char *kErrtextTable[] = {\n"
            "    /* 0 */ nullptr,\n"
            "    /* 1 */ \"Operation not permitted\",\n"
            "    /* 2 */ \"Say \\\"no\\\" \\\\ twice\",\n"
            "    /* 3 */ \"Caf\\303\\251 closed\",\n"
            "    /* 4 */ nullptr,\n"
            "    /* 5 */ \"A text first in order\",\n"
            "    /* 6 */ nullptr,\n"
            "    /* 7 */ \"Tab\\011here\",\n"
            "    /* 8 */ \"Tilde~ and DEL\\177\",\n"
            "};\n");
}

}  // namespace

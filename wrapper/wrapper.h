/*
 * wrapper.h - what tells kiln-ar, kiln-nm and kiln-ranlib apart.
 *
 * The three programs share one entry: main() in wrapper.cc, compiled once.
 * Each program links it with a file of its own (kiln-ar.cc, kiln-nm.cc,
 * kiln-ranlib.cc) that defines wrapper_self, its personality; a program
 * without one does not link.
 *
 * This header is valid C11 and C++.
 */
#ifndef KILN_WRAPPER_H
#define KILN_WRAPPER_H

#ifdef __cplusplus
extern "C" {
#endif

struct wrapper_personality {
  const char *name; /* the program's build name, "kiln-ar": the name in
                       messages when argv[0] is missing or empty, and the
                       file name that KILN_EXEC_PREFIX is completed with */
  const char *tool; /* the tool it runs: "ar", "nm" or "ranlib" */
  int leading_dash; /* 1: put "-" before a first argument that lacks one
                       (ar's key letters); 0: pass it on as it is */
  int bare_without_arguments; /* 1: with no argument after the program
                       name, run the tool alone, without "--plugin" and
                       the plug-in: ranlib takes "--plugin P" alone for
                       nothing to do and exits 0, where alone it prints
                       its usage and exits 1; 0: always add them */
};

extern const struct wrapper_personality wrapper_self;

#ifdef __cplusplus
}
#endif

#endif /* KILN_WRAPPER_H */

# Reproducible builds: with KILN_REPRODUCIBLE on, no build or source path
# goes into the objects (debug information, __FILE__): both directories are
# mapped to fixed names, so two builds of the same sources in different
# directories give the same binaries. scripts/release.sh turns it on; it is
# off by default because a debugger then needs to be told where the
# sources are (gdb: directory <source-dir>).
# The dates that go into files (man page, changelog, archive entries) come
# from SOURCE_DATE_EPOCH; see cmake/KilnReleaseDate.cmake.
option(KILN_REPRODUCIBLE
  "Map the source and build directories out of the objects (reproducible builds)" OFF)
if(KILN_REPRODUCIBLE)
  # The later map wins where both match (a build directory inside the
  # sources).
  add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=kiln-${PROJECT_VERSION}"
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=kiln-${PROJECT_VERSION}/build")
endif()

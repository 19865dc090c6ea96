# Run at install time (kiln_strip_on_install() in
# cmake/KilnStripOnInstall.cmake installs it after the file of parameters
# that sets the variables): strip one installed program or library and keep
# its debug information apart, as distributions do.
#   KILN_STRIP_BUILT    the unstripped file in the build tree
#   KILN_STRIP_DEBUG_DIR  where debug files are made in the build tree
#   KILN_STRIP_KIND     program | library | archive
#   KILN_STRIP_DEST     the installed file, relative to the install prefix
#   KILN_STRIP_MODE     strip   strip the installed file, link it to its
#                               debug file by name (.gnu_debuglink)
#                       debug   install the debug file as
#                               lib/debug/.build-id/xx/yyyy.debug
# (xxyyyy is the file's build-id; the debug link names yyyy.debug too.)
#   KILN_OBJCOPY, KILN_STRIP_TOOL, KILN_READELF
# Only Release, RelWithDebInfo and MinSizeRel installs are stripped; a
# Debug install keeps everything in place.
if(NOT CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()

function(kiln_strip_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc} ${err}")
  endif()
endfunction()

set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KILN_STRIP_DEST}")
if(KILN_STRIP_KIND STREQUAL "archive")
  # A static library keeps its symbols; only the debug sections go, and the
  # archive is rewritten deterministically. The intermediate code of g++'s
  # fat LTO objects (-flto -ffat-lto-objects) goes too, as Debian's dh_strip
  # does: it refers to the debug sections' symbols ("xmalloc.cc.392fd5f1"),
  # and an LTO link of what is left would fail on them. The members' object
  # code serves every program, with -flto or without.
  if(KILN_STRIP_MODE STREQUAL "strip")
    kiln_strip_run(${KILN_STRIP_TOOL} --strip-debug --enable-deterministic-archives
      --remove-section=.comment
      --remove-section=.gnu.lto_* --remove-section=.gnu.debuglto_*
      --strip-symbol=__gnu_lto_v1 --strip-symbol=__gnu_lto_slim
      "${installed}")
  endif()
  return()
endif()

execute_process(COMMAND ${KILN_READELF} -n "${KILN_STRIP_BUILT}" OUTPUT_VARIABLE notes)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${KILN_STRIP_BUILT} has no build-id")
endif()
set(id_dir "${CMAKE_MATCH_1}")
set(id_file "${CMAKE_MATCH_2}.debug")

# The debug file: only the debug sections and the symbol table, compressed.
# Made from the build tree's file, so both modes give the same one.
set(debug "${KILN_STRIP_DEBUG_DIR}/${id_dir}/${id_file}")
file(MAKE_DIRECTORY "${KILN_STRIP_DEBUG_DIR}/${id_dir}")
kiln_strip_run(${KILN_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib
  "${KILN_STRIP_BUILT}" "${debug}")

if(KILN_STRIP_MODE STREQUAL "strip")
  if(KILN_STRIP_KIND STREQUAL "library")
    # Keeps the dynamic symbols the library exports.
    set(how --strip-unneeded)
  else()
    set(how --strip-all)
  endif()
  kiln_strip_run(${KILN_STRIP_TOOL} ${how} --remove-section=.comment "${installed}")
  kiln_strip_run(${KILN_OBJCOPY} "--add-gnu-debuglink=${debug}" "${installed}")
else()
  # file(INSTALL) puts DESTDIR in front itself.
  file(INSTALL "${debug}"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${id_dir}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

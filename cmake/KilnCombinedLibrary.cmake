# The combined library: libkiln.a and libkiln.so, each holding the four
# subsystems (KILN_SUBSYSTEMS), the link interface they give their users
# (kiln_system_libs, kiln_runtime_libs, kiln_link_options, which kiln.pc
# repeats), and their installation with the public headers under
# include/kiln/.
#
# The per-subsystem static libraries stay what the rest of the build links;
# the combined libraries reuse their object files (already position
# independent), so nothing is compiled twice.
set(KILN_SUBSYSTEMS kiln_support kiln_relocate kiln_search kiln_pex)
set(KILN_PUBLIC_HEADERS
  support/support.h search/search.h relocate/relocate.h pex/pex.h)

set(kiln_objects "")
set(kiln_system_libs "")
foreach(sub IN LISTS KILN_SUBSYSTEMS)
  list(APPEND kiln_objects $<TARGET_OBJECTS:${sub}>)
  # System libraries a subsystem links (kiln_* targets are inside already).
  get_target_property(deps ${sub} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(dep AND NOT dep MATCHES "^kiln_" AND NOT dep MATCHES "^\\$<")
      list(APPEND kiln_system_libs ${dep})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES kiln_system_libs)

# The library is C++ inside while its interface is C: a C program that links
# the static archive needs the C++ runtime named explicitly.
# That is libstdc++ for g++ and for clang on GNU/Linux, unless clang is
# told to use libc++.
set(kiln_runtime_libs "")
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
    set(kiln_runtime_libs c++)
  else()
    set(kiln_runtime_libs stdc++)
  endif()
endif()
# A sanitized library only links into programs that carry the sanitizer
# runtime too.
set(kiln_link_options "")
if(KILN_SANITIZE)
  set(kiln_link_options -fsanitize=address,undefined)
  # clang links the C++ part of UBSan's run-time only through clang++: a C
  # program's link through clang must ask for it, and for the C++ library
  # that part rests on (with the shared library too).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND kiln_link_options -fsanitize-link-c++-runtime)
    foreach(lib IN LISTS kiln_runtime_libs)
      list(APPEND kiln_link_options -l${lib})
    endforeach()
  endif()
endif()

# ---- The two libraries ---------------------------------------------------------
# libkiln.a is a plain archive of the subsystems' objects, one member per
# source, so a static program links only the members it uses. Neither
# library needs a step of its own to hide names: the interface is extern "C"
# and every other name that crosses files has C++ linkage in namespace kiln
# (the internal headers) or is file-local, so no name of a C program can
# meet one of them, with -flto as without. libkiln.so exports the interface
# only (cmake/libkiln.map), which keeps those C++ names and the C++ run-time
# pieces it links out of its dynamic symbol table.
add_library(kiln STATIC ${kiln_objects})
add_library(kiln_shared SHARED ${kiln_objects})
foreach(lib kiln kiln_shared)
  set_target_properties(${lib} PROPERTIES
    OUTPUT_NAME kiln
    LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_include_directories(${lib} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(${lib} INTERFACE ${kiln_link_options})
endforeach()
set_target_properties(kiln PROPERTIES EXPORT_NAME kiln)
set_target_properties(kiln_shared PROPERTIES
  EXPORT_NAME kiln_shared
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(kiln INTERFACE ${kiln_system_libs} ${kiln_runtime_libs})
target_link_libraries(kiln_shared PRIVATE ${kiln_system_libs})
# Export only the public interface from the shared library.
target_link_options(kiln_shared PRIVATE
  "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/libkiln.map")
set_property(TARGET kiln_shared APPEND PROPERTY
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libkiln.map)

# ---- Installation ----------------------------------------------------------------
# Everything for building against the library goes to the component (and
# Debian package) libkiln-dev; the shared library itself to libkiln0.
install(TARGETS kiln kiln_shared EXPORT KilnTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkiln-dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT libkiln0 NAMELINK_COMPONENT libkiln-dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KILN_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiln COMPONENT libkiln-dev)

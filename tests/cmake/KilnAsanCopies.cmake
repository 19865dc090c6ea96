# Sanitized copies of the fast unit tests. tests/CMakeLists.txt includes
# this file after the subsystem folders, whose test programs it copies.
#
# Leaks, overruns by a byte and undefined behaviour mostly go unnoticed in an
# ordinary build. So that the everyday `ctest` catches them too, the fast
# unit-test programs are built a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer, against sanitized copies of the libraries they
# test (object libraries of their own: the ordinary libraries stay as they
# are), and registered as `asan.<suite>.<test>` with leak checking on. A
# build that is sanitized as a whole (KILN_SANITIZE) has no need of them.
include(CMakeDependentOption)
include(CheckCXXSourceCompiles)
cmake_dependent_option(KILN_ASAN_COPIES
  "Also run the fast unit tests built with ASan and UBSan" ON
  "NOT KILN_SANITIZE" OFF)

set(kiln_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
# The unit-test programs that get a copy: quick, and about the library only
# (the process tests with real children, the wrapper, reliability and
# package tests stay out).
set(kiln_asan_tests kiln_support_test search_test relocate_test pex_core_test)

if(KILN_ASAN_COPIES)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address,undefined")
  check_cxx_source_compiles("int main() { return 0; }" KILN_HAVE_ASAN)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT KILN_HAVE_ASAN)
    message(STATUS "No sanitized test copies: the compiler cannot build "
                   "with -fsanitize=address,undefined")
  endif()
endif()

# The project's own libraries that `target` links, directly or through
# other ones, into the variable `out`.
function(kiln_asan_project_libraries target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    get_target_property(links ${current} LINK_LIBRARIES)
    foreach(lib IN LISTS links)
      if(TARGET ${lib} AND lib MATCHES "^kiln_" AND NOT lib IN_LIST seen)
        get_target_property(type ${lib} TYPE)
        get_target_property(imported ${lib} IMPORTED)
        if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$" AND NOT imported)
          list(APPEND seen ${lib})
          list(APPEND todo ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Makes `copy` from the sources and compile settings of `target`, built
# with the sanitizers.
function(kiln_asan_sources_of target copy)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(absolute)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}")
    list(APPEND absolute "${src}")
  endforeach()
  target_sources(${copy} PRIVATE ${absolute})
  foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
    get_target_property(value ${target} ${prop})
    if(value)
      set_property(TARGET ${copy} APPEND PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  target_compile_options(${copy} PRIVATE ${kiln_asan_flags})
  # The static analysers read compile_commands.json: one entry per source.
  set_target_properties(${copy} PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
endfunction()

if(KILN_ASAN_COPIES AND KILN_HAVE_ASAN)
  set(asan_libraries)
  foreach(test IN LISTS kiln_asan_tests)
    kiln_asan_project_libraries(${test} libs)
    list(APPEND asan_libraries ${libs})
  endforeach()
  list(REMOVE_DUPLICATES asan_libraries)
  foreach(lib IN LISTS asan_libraries)
    add_library(${lib}_asan OBJECT)
    kiln_asan_sources_of(${lib} ${lib}_asan)
    target_link_libraries(${lib}_asan PUBLIC kiln_includes)
    # Whatever the library generates (headers, tables) is made first.
    add_dependencies(${lib}_asan ${lib})
  endforeach()

  foreach(test IN LISTS kiln_asan_tests)
    add_executable(${test}_asan)
    kiln_asan_sources_of(${test} ${test}_asan)
    # The test code itself is not what is checked: unoptimized, it compiles
    # about four times faster.
    target_compile_options(${test}_asan PRIVATE -O0)
    # Object libraries hand their objects only to targets that link them
    # directly, so every library of the closure is linked here; anything
    # else the test links (GoogleTest, ...) is linked as it is.
    kiln_asan_project_libraries(${test} libs)
    get_target_property(links ${test} LINK_LIBRARIES)
    list(REMOVE_ITEM links ${libs})
    list(TRANSFORM libs APPEND _asan)
    target_link_libraries(${test}_asan PRIVATE ${libs} ${links})
    get_target_property(dependencies ${test} MANUALLY_ADDED_DEPENDENCIES)
    if(dependencies)
      add_dependencies(${test}_asan ${dependencies})
    endif()
    target_link_options(${test}_asan PRIVATE -fsanitize=address,undefined)
    get_target_property(binary_dir ${test} BINARY_DIR)
    gtest_discover_tests(${test}_asan DISCOVERY_TIMEOUT 60 TEST_PREFIX asan.
      WORKING_DIRECTORY ${binary_dir})
    # gtest_discover_tests() cannot pass a list of variables, so the
    # environment is set by a script (made from asan_environment.cmake.in)
    # that CTest runs after the discovered tests were added.
    set(KILN_PROGRAM ${test}_asan)
    set(KILN_BINARY_DIR ${binary_dir})
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${test}_asan_environment.cmake)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/asan_environment.cmake.in ${file} @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endforeach()
endif()

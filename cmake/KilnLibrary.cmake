# kiln_library(name SOURCES...): one static library per subsystem, built
# position-independent so that it can also go into a shared library.
function(kiln_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PUBLIC kiln_includes)
endfunction()

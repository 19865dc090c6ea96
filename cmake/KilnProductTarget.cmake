# kiln_product: every target that builds the product (the programs,
# libraries, man page and files the install and release archives need),
# without the tests and benchmarks. scripts/test.sh builds only this in its
# second build, whose tests install the product and use the installed
# tree. Made from the targets of every folder but tests/ and bench/, so
# that a new installed target is part of it without being listed here.
add_custom_target(kiln_product)

function(kiln_product_collect dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT excluded
       AND NOT target STREQUAL "kiln_product")
      add_dependencies(kiln_product ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(NOT sub MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
      kiln_product_collect(${sub})
    endif()
  endforeach()
endfunction()
kiln_product_collect(${PROJECT_SOURCE_DIR})

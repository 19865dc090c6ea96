# The library's manual pages: one page per public header
# (man/kiln_<header>.3kiln.in), in section 3 with the extension "3kiln" so
# that generic names such as concat or xmalloc cannot collide with another
# package's pages. Each name in a page's NAME section gets a symbolic link
# to the page (pex_one.3kiln.gz -> kiln_pex.3kiln.gz), so that `man
# pex_one` finds it. The version and date come from project() and
# kiln_release_date() (KILN_MAN_DATE), configuring and compressing by
# kiln_compressed_man_page(), both in cmake/KilnManPages.cmake.
# Installed compressed with the development files (component libkiln-dev).
set(KILN_LIBRARY_MAN_PAGES kiln_support kiln_search kiln_relocate kiln_pex)

function(kiln_library_man_pages)
  set(man3 ${CMAKE_INSTALL_MANDIR}/man3)
  set(outputs "")
  set(kiln_links "")
  foreach(page IN LISTS KILN_LIBRARY_MAN_PAGES)
    set(src ${PROJECT_SOURCE_DIR}/man/${page}.3kiln.in)
    kiln_compressed_man_page(${page}.3kiln)
    list(APPEND outputs ${PROJECT_BINARY_DIR}/man/${page}.3kiln.gz)
    # The names: the NAME section's text before "\-", comma-separated.
    file(READ ${src} text)
    if(NOT text MATCHES "\n\\.SH NAME\n([^\\\\]*)\\\\-")
      message(FATAL_ERROR "${src}: no NAME section of the form 'name, ... \\- text'")
    endif()
    string(REGEX REPLACE "[ \n]+" "" names "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" names "${names}")
    foreach(name IN LISTS names)
      list(APPEND kiln_links "${man3}|${page}.3kiln.gz|${name}.3kiln.gz")
    endforeach()
  endforeach()
  add_custom_target(kiln_library_man ALL DEPENDS ${outputs})
  install(FILES ${outputs} DESTINATION ${man3} COMPONENT libkiln-dev)
  kiln_install_script(KilnLinkInstall library-man COMPONENT libkiln-dev)
endfunction()
kiln_library_man_pages()

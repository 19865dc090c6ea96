# Run at install time after its parameters (cmake/KilnLinkInstall.params.in):
# makes the symbolic links of KILN_LINKS, each "directory|target|name" with
# the directory relative to the install prefix, and records them in the
# install manifest.
foreach(link IN LISTS KILN_LINKS)
  string(REPLACE "|" ";" parts "${link}")
  list(GET parts 0 dir)
  list(GET parts 1 target)
  list(GET parts 2 name)
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}")
  file(MAKE_DIRECTORY "${dir}")
  message(STATUS "Installing: ${dir}/${name} -> ${target}")
  file(CREATE_LINK "${target}" "${dir}/${name}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
endforeach()

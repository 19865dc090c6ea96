# Run at install time after its parameters (cmake/KilnPluginInstall.params.in):
# puts libkeel_plugin.so into the plug-in directory KILN_WRAPPER_PLUGIN_DIR
# under the install prefix, as a copy of KILN_PLUGIN when KILN_PLUGIN_COPY
# is on, else as a symbolic link to it: relative when the plug-in lies
# inside the installed tree, so that the tree can still be moved, absolute
# otherwise. A KILN_PLUGIN relative to the prefix names a file inside it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(dir "${prefix}/${KILN_WRAPPER_PLUGIN_DIR}")
set(dest "$ENV{DESTDIR}${dir}/libkeel_plugin.so")
set(plugin "${KILN_PLUGIN}")
if(NOT IS_ABSOLUTE "${plugin}")
  set(plugin "${prefix}/${plugin}")
endif()
cmake_path(NORMAL_PATH plugin)
file(MAKE_DIRECTORY "$ENV{DESTDIR}${dir}")
file(REMOVE "${dest}")
if(KILN_PLUGIN_COPY)
  # From the staging tree when the plug-in is part of the install.
  set(from "${plugin}")
  if(NOT EXISTS "${from}" AND EXISTS "$ENV{DESTDIR}${plugin}")
    set(from "$ENV{DESTDIR}${plugin}")
  endif()
  message(STATUS "Installing: ${dest} (copy of ${from})")
  file(COPY_FILE "${from}" "${dest}" RESULT copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "cannot copy ${from}: ${copied}")
  endif()
else()
  cmake_path(IS_PREFIX prefix "${plugin}" NORMALIZE inside)
  if(inside AND NOT prefix STREQUAL "/")
    file(RELATIVE_PATH target "${dir}" "${plugin}")
  else()
    set(target "${plugin}")
  endif()
  message(STATUS "Installing: ${dest} -> ${target}")
  file(CREATE_LINK "${target}" "${dest}" SYMBOLIC)
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}")

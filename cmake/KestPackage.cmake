# kest_cmake_package(<library> INCLUDEDIR <dir> [DEPENDS <library>]): the
# CMake package files of an installed library (find_package(<library>),
# target <library>::<library>), in <libdir>/cmake/<library> beside the .pc
# files. A package it depends on must be of the same release.
include(CMakePackageConfigHelpers)
file(RELATIVE_PATH KEST_CMAKE_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/cmake/pkg" "/")

function(kest_cmake_package lib)
  cmake_parse_arguments(ARG "" "INCLUDEDIR;DEPENDS" "" ${ARGN})
  set(KEST_PKG ${lib})
  set(KEST_PKG_INCLUDEDIR ${ARG_INCLUDEDIR})
  set(KEST_PKG_DEPENDENCY "")
  set(KEST_PKG_LINK "")
  if(ARG_DEPENDS)
    set(KEST_PKG_DEPENDENCY "include(CMakeFindDependencyMacro)
find_dependency(${ARG_DEPENDS} ${PROJECT_VERSION} EXACT HINTS \"\${_${lib}_prefix}\")")
    set(KEST_PKG_LINK ${ARG_DEPENDS}::${ARG_DEPENDS})
  endif()
  # Installed, the library finds the ones it needs beside it wherever the
  # prefix is: a program's own run path does not serve its libraries' needs.
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestConfig.cmake.in ${dir}/${lib}Config.cmake @ONLY)
  write_basic_package_version_file(${dir}/${lib}ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${dir}/${lib}Config.cmake ${dir}/${lib}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib})
endfunction()

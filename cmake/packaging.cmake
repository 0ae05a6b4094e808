# Release packages of the installed bundle: `cmake --build build --target package`.
set(CPACK_PACKAGE_NAME quillory)
set(CPACK_PACKAGE_VENDOR "Quillory")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Descriptive names for screenshots, recordings and documents, found again offline")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
execute_process(COMMAND uname -m OUTPUT_VARIABLE quillory_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_PACKAGE_FILE_NAME quillory-${PROJECT_VERSION}-linux-${quillory_machine})
set(CPACK_GENERATOR TGZ DEB)
# The .tar.gz holds the bundle under one top folder, which is what the updater unpacks.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillory")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The system libraries that platform/ opens on first use (lazy_libraries.cpp,
# curl_library.cpp), read from where they are opened: dpkg-shlibdeps sees only what the
# program is linked with, so the .deb depends on the packages that hold these by name.
# ffmpeg gives the ffmpeg and ffprobe that the bundle leaves out.
file(GLOB quillory_platform_sources ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
set(quillory_lazy_lines "")
foreach(source ${quillory_platform_sources})
  file(STRINGS ${source} lines REGEX "RunTimeLibrary library\\(\"lib[^\"]+\"")
  list(APPEND quillory_lazy_lines ${lines})
endforeach()
set(QUILLORY_LAZY_LIBRARIES "")
foreach(line ${quillory_lazy_lines})
  string(REGEX REPLACE ".*\\(\"(lib[^\"]+)\".*" "\\1" soname "${line}")
  list(APPEND QUILLORY_LAZY_LIBRARIES ${soname})
endforeach()
if(NOT QUILLORY_LAZY_LIBRARIES)
  message(FATAL_ERROR "no library opened on first use found in src/platform")
endif()
set(quillory_depends ffmpeg)
foreach(soname ${QUILLORY_LAZY_LIBRARIES})
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owner
    RESULT_VARIABLE owner_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX MATCH "^[^:,]+" package "${owner}")
  if(NOT owner_status EQUAL 0 OR NOT package)
    message(FATAL_ERROR "no installed Debian package holds ${soname}")
  endif()
  list(APPEND quillory_depends ${package})
endforeach()
list(REMOVE_DUPLICATES quillory_depends)
list(JOIN quillory_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${DUCKDB_ROOT}/lib)
# The .deb installs the bundle where it is configured to live; the .tar.gz is relative.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_options.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/cpack_options.cmake
  "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
  "  set(CPACK_PACKAGING_INSTALL_PREFIX \"${CMAKE_INSTALL_PREFIX}\")\n"
  "else()\n"
  "  set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")\n"
  "  # The bundle alone: the menu entry and the command on PATH are the .deb's.\n"
  "  set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};quillory;Unspecified;/\")\n"
  "endif()\n")
# The packages that the package target makes, for the release tests.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE quillory_deb_arch
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUILLORY_RELEASE_TGZ ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
set(QUILLORY_RELEASE_DEB
  ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${quillory_deb_arch}.deb)
include(CPack)

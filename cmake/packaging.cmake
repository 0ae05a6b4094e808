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
# binaries/ffmpeg and binaries/ffprobe are links to Debian's programs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${DUCKDB_ROOT}/lib)
# The .deb installs the bundle where it is configured to live; the .tar.gz is relative.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_options.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/cpack_options.cmake
  "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
  "  set(CPACK_PACKAGING_INSTALL_PREFIX \"${CMAKE_INSTALL_PREFIX}\")\n"
  "else()\n"
  "  set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")\n"
  "endif()\n")
include(CPack)

# Third-party libraries, all from Debian's packages except DuckDB (see scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# Tests only: the fake naming service. Debian builds it as a library.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(DUCKDB_ROOT ${CMAKE_SOURCE_DIR}/third_party/duckdb)
if(NOT EXISTS ${DUCKDB_ROOT}/lib/libduckdb.so)
  message(FATAL_ERROR "DuckDB is missing: run scripts/setup first")
endif()
add_library(duckdb SHARED IMPORTED GLOBAL)
set_target_properties(duckdb PROPERTIES
  IMPORTED_LOCATION ${DUCKDB_ROOT}/lib/libduckdb.so
  IMPORTED_NO_SONAME TRUE
  INTERFACE_INCLUDE_DIRECTORIES ${DUCKDB_ROOT}/include)
# The modules loaded at run time (the PDF reader) are built into one folder, which the
# build tree's programs find through their run path, as the bundle's find lib/.
set(QUILLORY_MODULE_DIR ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH ${DUCKDB_ROOT}/lib ${QUILLORY_MODULE_DIR})

# The bundle's helper executables and font: Debian's ffmpeg and ffprobe, DejaVu
# Sans, and the whisper.cpp command-line program that scripts/setup builds.
find_program(QUILLORY_FFMPEG ffmpeg REQUIRED)
find_program(QUILLORY_FFPROBE ffprobe REQUIRED)
set(QUILLORY_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(QUILLORY_WHISPER ${CMAKE_SOURCE_DIR}/third_party/whisper/bin/whisper-cli)
foreach(needed ${QUILLORY_FONT} ${QUILLORY_WHISPER})
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "${needed} is missing: run scripts/setup first")
  endif()
endforeach()

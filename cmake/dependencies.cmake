# Every outside library. scripts/packages names the Debian packages that bring them.

find_package(Boost 1.81 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(tomlplusplus REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(nghttp2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(quic REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls libnghttp3 gnutls)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)

include(cmake/lmdb.cmake)

# Unicode's categories, linked in so that libglanth needs no more at run time than it did.
find_path(utf8proc_include utf8proc.h REQUIRED)
find_library(utf8proc_archive libutf8proc.a REQUIRED)
add_library(utf8proc STATIC IMPORTED)
set_target_properties(utf8proc PROPERTIES IMPORTED_LOCATION ${utf8proc_archive}
  INTERFACE_INCLUDE_DIRECTORIES ${utf8proc_include} INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

if(GLANTH_TESTS)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GLANTH_TESTS is on, but GoogleTest is missing: scripts/install-packages test installs it, "
      "and -DGLANTH_TESTS=OFF builds the programs without the tests")
  endif()
  enable_testing()
endif()

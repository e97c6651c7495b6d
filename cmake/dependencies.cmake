# Every library the build uses but Qt, found once here for all folders: libraries as
# imported targets (PkgConfig::NAME), RapidJSON as RAPIDJSON_INCLUDE_DIRS.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# Checks the certificate and key of HTTPS before libmicrohttpd (built with GnuTLS) serves them.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
find_package(ZLIB REQUIRED)
find_package(RapidJSON REQUIRED)
if(VELORUM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELORUM_BUILD_CLIENT)
  # Optional: layout switching and the compositor check talk to the X server through it.
  find_package(X11)
endif()

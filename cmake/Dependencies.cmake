# Every third-party library, found once here. scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)

pkg_check_modules(sqlite3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
pkg_check_modules(curl REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(argon2 REQUIRED IMPORTED_TARGET GLOBAL libargon2)
pkg_check_modules(uuid REQUIRED IMPORTED_TARGET GLOBAL uuid)
pkg_check_modules(zip REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(brotli REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET GLOBAL icu-uc icu-i18n)
pkg_check_modules(webkit REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(httplib REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
# The driver page of a receipt: cairo and pango draw it, as a PDF job to CUPS.
pkg_check_modules(pangocairo REQUIRED IMPORTED_TARGET GLOBAL pangocairo cairo-pdf)
# A product image: the page's PNG read by gdk-pixbuf, written as WebP by libwebp (the windows'
# browser engine cannot encode WebP).
pkg_check_modules(product_image REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0 libwebp)
# The Save As dialog of the file export (GTK's native chooser) and the link check (GLib's URI parser).
pkg_check_modules(gtk REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)

# CUPS ships no pkg-config file on Debian 12; cups-config tells where it is.
find_library(CUPS_LIBRARY cups REQUIRED)
find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
add_library(vexul_cups INTERFACE)
target_link_libraries(vexul_cups INTERFACE ${CUPS_LIBRARY})
target_include_directories(vexul_cups SYSTEM INTERFACE ${CUPS_INCLUDE_DIR})

if(VEXUL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VEXUL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

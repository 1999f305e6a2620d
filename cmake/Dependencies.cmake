# Every library comes from Debian's packages (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The folder check reads access control lists, and the folders the launcher makes are cleared of them.
pkg_check_modules(LIBACL REQUIRED IMPORTED_TARGET libacl)
# A drive that udev made no /dev/disk/by-uuid link for is known by the serial libblkid reads from it.
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
# The credential store: Secret Service items over the session bus.
# The two-factor set-up draws its QR code itself.
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The window shell: GTK 3 with WebKitGTK 4.1 for the window, libdbusmenu for the tray's menu.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
# Desktop notifications of friend requests and invites.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)

if(VORN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The window tests look at and close the window as the X server sees it.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  # The whole-journey window test clicks and types into the window through XTest.
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
endif()
if(VORN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

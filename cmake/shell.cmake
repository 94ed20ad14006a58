# GIO for the file manager's D-Bus interface (showing a file in its folder).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(kovalune_core PUBLIC PkgConfig::GIO)

# Capture on X11: Xlib for the window in front (EWMH) and the CLIPBOARD selection, the
# MIT-SCREEN-SAVER extension for idle time, AT-SPI2 (over GDBus) for window text, libpng for
# program icons and libjpeg for the screenshot helper's pictures.
pkg_check_modules(KV_X11 REQUIRED IMPORTED_TARGET x11 xscrnsaver libpng libjpeg)
# AT-SPI2 is spoken over GDBus (gio, linked by the shell); its header gives the role numbers.
pkg_check_modules(KV_X11_ATSPI REQUIRED atspi-2)
target_include_directories(kovalune_core SYSTEM PRIVATE ${KV_X11_ATSPI_INCLUDE_DIRS})
target_link_libraries(kovalune_core PUBLIC PkgConfig::KV_X11)
# Where a build started from the source tree finds its helper programs (tools/ lands here).
target_compile_definitions(kovalune_core PRIVATE KV_HELPER_BUILD_DIR="${CMAKE_BINARY_DIR}")

# The small GTK window that the accessibility tests read: GTK 3 on top of the core.
pkg_check_modules(KV_X11_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
# Tools are defined after this file is read, hence the deferred call.
cmake_language(DEFER CALL target_link_libraries kv_gtk_window PRIVATE PkgConfig::KV_X11_GTK)

# The tests with real browsers (DisplayBrowsers/...: Firefox ESR and Chromium, which take
# seconds to start) run on an X display of their own, beside the other display tests.
add_test(NAME browser_suite
  COMMAND ${CMAKE_SOURCE_DIR}/tests/run_with_display.sh $<TARGET_FILE:kv_tests>
          --gtest_filter=DisplayBrowsers/*)
set_tests_properties(browser_suite PROPERTIES TIMEOUT 600)

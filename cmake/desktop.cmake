# The desktop host on Linux: GTK 3 windows with WebKitGTK 4.1 web views, the tray through
# libayatana-appindicator3, notifications through libnotify, shortcuts as X11 key grabs.
pkg_check_modules(KV_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify x11)
target_link_libraries(kovalune_core PUBLIC PkgConfig::KV_DESKTOP)

# Tests whose suite name starts with "Display" open real windows: CTest runs them under their
# own Xvfb with openbox (tests/run_with_display.sh), in one process, one after another, so
# that one GTK thread serves them all. The real browsers' tests have a suite of their own.
add_test(NAME display_suite
  COMMAND ${CMAKE_SOURCE_DIR}/tests/run_with_display.sh $<TARGET_FILE:kv_tests>
          --gtest_filter=Display*:-DisplayBrowsers/*)
set_tests_properties(display_suite PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

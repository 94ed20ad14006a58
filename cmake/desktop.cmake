# The desktop host on Linux: GTK 3 windows with WebKitGTK 4.1 web views, the tray through
# libayatana-appindicator3, notifications through libnotify, shortcuts as X11 key grabs.
pkg_check_modules(KV_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify x11)

# Its sources (src/shell/desktop/) are compiled once and built twice: as the module the program
# loads when it shows windows (libkovalune-desktop.so beside the program in the build folder,
# installed in lib/kovalune), which takes the core from the program that loads it, and as a
# static library that the tests and benchmarks link with the core.
add_library(kv_desktop_objects OBJECT ${KV_DESKTOP_SOURCES})
set_target_properties(kv_desktop_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(kv_desktop_objects PRIVATE ${KV_WARNINGS})
# Only the core's headers and definitions: its code is the program's.
target_link_libraries(kv_desktop_objects PRIVATE kovalune_core PkgConfig::KV_DESKTOP)

add_library(kovalune-desktop MODULE $<TARGET_OBJECTS:kv_desktop_objects>)
target_link_libraries(kovalune-desktop PRIVATE PkgConfig::KV_DESKTOP fmt::fmt)

add_library(kovalune_desktop STATIC $<TARGET_OBJECTS:kv_desktop_objects>)
target_link_libraries(kovalune_desktop PUBLIC kovalune_core PkgConfig::KV_DESKTOP)

# The targets below are defined after this file is read, hence the deferred call.
function(kv_link_desktop_host)
  add_dependencies(kovalune kovalune-desktop)
  target_link_libraries(kv_tests PRIVATE kovalune_desktop)
  if(TARGET kv_bench)
    target_link_libraries(kv_bench PRIVATE kovalune_desktop)
  endif()
  # The screen picture of the display tests is taken with GTK.
  target_link_libraries(kv_snapshot PRIVATE PkgConfig::KV_DESKTOP)
endfunction()
cmake_language(DEFER CALL kv_link_desktop_host)

# Tests whose suite name starts with "Display" open real windows: CTest runs them under their
# own Xvfb with openbox (tests/run_with_display.sh), in one process, one after another, so
# that one GTK thread serves them all. The real browsers' tests have a suite of their own.
add_test(NAME display_suite
  COMMAND ${CMAKE_SOURCE_DIR}/tests/run_with_display.sh $<TARGET_FILE:kv_tests>
          --gtest_filter=Display*:-DisplayBrowsers/*)
set_tests_properties(display_suite PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

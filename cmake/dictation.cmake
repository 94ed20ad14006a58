# Dictation types Ctrl+V into the focused program through the XTest extension.
pkg_check_modules(KV_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(kovalune_core PUBLIC PkgConfig::KV_XTST)
# The paste tests' GTK window (tools/kv_gtk_entry.cpp); tools are defined after this file.
cmake_language(DEFER CALL target_link_libraries kv_gtk_entry PRIVATE PkgConfig::KV_X11_GTK)

# Dictation types Ctrl+V into the focused program through the XTest extension.
pkg_check_modules(KV_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(kovalune_core PUBLIC PkgConfig::KV_XTST)

# The keyring on Linux is the Secret Service, reached through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(kovalune_core PUBLIC PkgConfig::LIBSECRET)

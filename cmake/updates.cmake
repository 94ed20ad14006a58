# Program updates through the organisation's mirror: libarchive unpacks a verified package.
pkg_check_modules(KV_UPDATES_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(kovalune_core PUBLIC PkgConfig::KV_UPDATES_ARCHIVE)
# The minisign public key (its base64 line) that update packages must be signed with.
# Empty by default: such a build refuses to install updates.
set(KV_UPDATE_KEY "" CACHE STRING "Public minisign key that update packages are checked with")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/sync/mirrored_update.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "KV_UPDATE_KEY=\"${KV_UPDATE_KEY}\"")

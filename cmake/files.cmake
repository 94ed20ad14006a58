# The document index: the text converter reads zipped office and e-book documents with libzip
# and libxml2 (in its own process, never in the program's).
pkg_check_modules(KV_ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(KV_XML REQUIRED IMPORTED_TARGET libxml-2.0)
# Tools are defined after this file is read, hence the deferred call.
cmake_language(DEFER CALL target_link_libraries kovalune-text PRIVATE PkgConfig::KV_ZIP PkgConfig::KV_XML)

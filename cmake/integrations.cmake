# Integrations: the calendar helper reads .ics files with libical; the labels service's
# address is a build setting, empty by default (such a build sends no labels).
pkg_check_modules(KV_ICAL REQUIRED IMPORTED_TARGET libical)
set(KV_LABELS_URL "" CACHE STRING "https address of the labels service (empty: none)")
target_compile_definitions(kovalune_core PRIVATE KV_LABELS_URL="${KV_LABELS_URL}")
# Tools are defined after this file is read, hence the deferred call.
cmake_language(DEFER CALL target_link_libraries kovalune-calendar PRIVATE PkgConfig::KV_ICAL)

# Meetings: the audio helper records through the sound server's simple API (libpulse-simple;
# PulseAudio, or PipeWire's pulse server).
pkg_check_modules(KV_PULSE REQUIRED IMPORTED_TARGET libpulse-simple)
# Tools are defined after this file is read, hence the deferred call.
cmake_language(DEFER CALL target_link_libraries kovalune-audio PRIVATE PkgConfig::KV_PULSE)

# Tests whose suite name starts with "Sound" record for real: CTest runs them, one after
# another, beside a sound server of their own with two null sinks (tests/run_with_sound.sh),
# inside the keyring's D-Bus session (the program keeps its database key there).
add_test(NAME sound_suite
  COMMAND ${CMAKE_SOURCE_DIR}/tests/run_with_sound.sh $<TARGET_FILE:kv_tests> --gtest_filter=Sound*)
set_tests_properties(sound_suite PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

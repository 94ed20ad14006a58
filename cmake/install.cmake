# Installing Kovalune (`make install`, `cmake --install`) and its Debian package (`make package`,
# CPack). The installed tree, below the prefix:
#   bin/kovalune                                        the program
#   lib/kovalune/libkovalune-desktop.so                 its desktop host, loaded to show windows
#   libexec/kovalune/                                   its resource folder: the helper programs
#     audio/kovalune-shot, audio/kovalune-ocr, ...      (every tools/kovalune-*.cpp; the MCP helper
#     mcp/kovalune-mcp                                   in mcp/), where the program looks for them
#     llama/llama-server, whisper/whisper-cli           the local model server and the speech
#                                                        program that `make deps` built
#   share/applications/com.kovalune.desktop.desktop     the desktop entry, handler of kovalune links
#   share/icons/hicolor/{scalable,NxN}/apps/            the icon, as SVG and as PNG in NxN sizes
#   share/metainfo/com.kovalune.desktop.metainfo.xml    the AppStream description
#
# The rules name targets that CMakeLists.txt defines after it reads cmake/*.cmake, so the first
# reading of this file only asks to be read again once the whole top folder has been read.
# (A deferred call reads its arguments when it runs, hence the path in a variable of its own.)
if(NOT TARGET kovalune)
  set(KV_INSTALL_RULES ${CMAKE_CURRENT_LIST_FILE})
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${KV_INSTALL_RULES})
  return()
endif()

include(GNUInstallDirs)

set(KV_APP_ID com.kovalune.desktop)
set(KV_RESOURCE_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/kovalune)
# A private library of the program's own: lib/kovalune under every prefix (not the multiarch
# library folder, which the program would have to know by its build's prefix).
set(KV_MODULE_INSTALL_DIR lib/kovalune)
set(KV_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# The program finds its installed resource folder from its own folder, by this relative path
# (the same for every prefix, so that one build serves `make install PREFIX=...` and the package).
file(RELATIVE_PATH KV_RESOURCE_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KV_RESOURCE_INSTALL_DIR})
file(RELATIVE_PATH KV_MODULE_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KV_MODULE_INSTALL_DIR})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/install_layout.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS KV_RESOURCE_FROM_BIN="${KV_RESOURCE_FROM_BIN}"
                                 KV_MODULE_FROM_BIN="${KV_MODULE_FROM_BIN}")

# --- The program and its helpers ---------------------------------------------------------
install(TARGETS kovalune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program finds its desktop module by the path above; a library is not a program to run.
install(TARGETS kovalune-desktop LIBRARY DESTINATION ${KV_MODULE_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(tool_src ${KV_TOOLS})
  get_filename_component(tool ${tool_src} NAME_WE)
  if(NOT tool MATCHES "^kovalune-")
    continue()  # a stand-in that tests start
  endif()
  set(folder audio)
  if(tool STREQUAL "kovalune-mcp")
    set(folder mcp)
  endif()
  install(TARGETS ${tool} RUNTIME DESTINATION ${KV_RESOURCE_INSTALL_DIR}/${folder})
endforeach()

# The local model server and the speech program: `make deps` (scripts/model-programs.sh) builds
# them and copies them into the data folder of the user who builds, whence they are installed
# into the resource folder, where the program looks for them first. A configuration that finds
# none there (run by another user, say) keeps what an earlier one found.
if("$ENV{XDG_DATA_HOME}" MATCHES "^/")
  set(kv_builder_data $ENV{XDG_DATA_HOME}/com.kovalune.desktop)
else()
  set(kv_builder_data $ENV{HOME}/.local/share/com.kovalune.desktop)
endif()
foreach(companion llama/llama-server whisper/whisper-cli)
  get_filename_component(folder ${companion} DIRECTORY)
  get_filename_component(program ${companion} NAME)
  string(TOUPPER "KV_BUNDLED_${program}" variable)
  string(REPLACE "-" "_" variable ${variable})
  if(EXISTS ${kv_builder_data}/${companion})
    set(${variable} ${kv_builder_data}/${companion} CACHE FILEPATH "The ${program} to install" FORCE)
  endif()
  if(${variable} AND EXISTS "${${variable}}")
    install(PROGRAMS ${${variable}} DESTINATION ${KV_RESOURCE_INSTALL_DIR}/${folder})
  else()
    message(WARNING "${program} is not built (make deps builds it): the installed program "
                    "will look for it in the user's data folder and PATH only")
  endif()
endforeach()

# --- Desktop entry, icons, AppStream description ----------------------------------------------
# The desktop entry starts the program by its full path in the prefix it is installed into,
# whatever that prefix: one outside PATH (make install PREFIX=$HOME/opt/kovalune) then works
# from the menu and for links, and a link opens the program that this entry came with, not
# another `kovalune` that PATH happens to find first. The prefix is the install's own (the
# package's /usr, or `cmake --install --prefix`), so the entry is written at install time.
set(kv_entry_source ${CMAKE_SOURCE_DIR}/data/${KV_APP_ID}.desktop)
# Each install writes the entry into a folder of its own: two installs of one build folder at
# once (into two DESTDIRs) never read each other's half-written entry.
set(kv_entry_staging ${CMAKE_BINARY_DIR}/desktop-entry)
set(kv_entry_code [[
  set(kv_program "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/kovalune")
  # A path with a space is quoted, as the desktop entry format asks.
  if(kv_program MATCHES " ")
    set(kv_program "\"${kv_program}\"")
  endif()
  file(READ "@kv_entry_source@" kv_entry)
  string(REPLACE "\nExec=kovalune " "\nExec=${kv_program} " kv_entry "${kv_entry}")
  string(RANDOM LENGTH 16 kv_run)
  set(kv_entry_folder "@kv_entry_staging@/${kv_run}")
  file(WRITE "${kv_entry_folder}/@KV_APP_ID@.desktop" "${kv_entry}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications"
       TYPE FILE FILES "${kv_entry_folder}/@KV_APP_ID@.desktop")
  file(REMOVE_RECURSE "${kv_entry_folder}")
]])
string(CONFIGURE "${kv_entry_code}" kv_entry_code @ONLY)
install(CODE "${kv_entry_code}")
install(FILES ${CMAKE_SOURCE_DIR}/data/${KV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${KV_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

find_program(KV_RSVG_CONVERT rsvg-convert REQUIRED)
set(KV_ICON_FILES)
foreach(size ${KV_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${KV_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${KV_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
            ${CMAKE_SOURCE_DIR}/data/icons/${KV_APP_ID}.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/data/icons/${KV_APP_ID}.svg
    COMMENT "Icon ${size}x${size}" VERBATIM)
  list(APPEND KV_ICON_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kv_icons ALL DEPENDS ${KV_ICON_FILES})

# Installed straight into a live prefix (no DESTDIR, as a package build uses), the desktop's
# caches learn of the entry and the icons at once, when their tools are there.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(kv_desktop_database update-desktop-database)
    if(kv_desktop_database)
      execute_process(COMMAND ${kv_desktop_database} -q "${CMAKE_INSTALL_PREFIX}/share/applications")
    endif()
    find_program(kv_icon_cache gtk-update-icon-cache)
    if(kv_icon_cache AND EXISTS "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/index.theme")
      execute_process(COMMAND ${kv_icon_cache} -q -t "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
    endif()
  endif()
]])

# `make install` and `make package` build what they install first (kv_program and kv_icons,
# never the tests); the package step itself (and a test that makes the package) only packs
# what is built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_SKIP_PACKAGE_ALL_DEPENDENCY ON)
# The install test lays out the tree with the icons.
add_dependencies(kv_tests kv_icons)

# --- The Debian package ------------------------------------------------------------------------
# The package carries llama-server and whisper-cli built for any x86-64 (scripts/
# model-programs.sh --portable, which `make package` runs): after CPack has staged the tree,
# scripts/package-programs.cmake puts them, with their libraries, in place of the builds for
# this machine that the install rules above took from the data folder. They are found in the
# building user's cache, as the script leaves them.
if("$ENV{XDG_CACHE_HOME}" MATCHES "^/")
  set(kv_builder_cache $ENV{XDG_CACHE_HOME}/kovalune)
else()
  set(kv_builder_cache $ENV{HOME}/.cache/kovalune)
endif()
set(CPACK_KV_PORTABLE_PROGRAMS)
foreach(companion "llama/llama-server node-llama-cpp llama" "whisper/whisper-cli nodejs-whisper whisper")
  separate_arguments(companion)
  list(GET companion 0 program)
  list(GET companion 1 npm_package)
  list(GET companion 2 name)
  set(manifest ${CMAKE_SOURCE_DIR}/node_modules/${npm_package}/package.json)
  if(NOT EXISTS ${manifest})
    continue()
  endif()
  file(READ ${manifest} manifest_text)
  string(JSON version GET "${manifest_text}" version)
  list(APPEND CPACK_KV_PORTABLE_PROGRAMS "${program}=${kv_builder_cache}/${name}-portable-${version}/bin")
endforeach()
set(CPACK_KV_RESOURCE_DIR ${KV_RESOURCE_INSTALL_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/scripts/package-programs.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovalune)
set(CPACK_PACKAGE_VENDOR Kovalune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a private memory of your working day")
set(CPACK_PACKAGE_DESCRIPTION
    "Kovalune reads the window in front, keeps what you copy, and a language model, local by default, turns it into memories you can ask about. Everything it keeps lives in one encrypted database whose key is held in the desktop keyring.")
set(CPACK_PACKAGE_CONTACT "Kovalune developers <kovalune@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; these are the programs and services
# it talks to: links and files open through xdg-utils, window text comes over the accessibility
# bus, the database key lives in a Secret Service.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, libatk-adaptor, gnome-keyring | keepassxc")
include(CPack)

# The llama-server and whisper-cli of the package that `make package` made run on any x86-64
# (objdump finds no AVX in their base code) and load the best kernel variant here; skipped
# while the build folder holds no package.
add_test(NAME package_programs
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/check-portable-programs.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_programs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/install.cmake) on the staged tree of the Debian
# package, before it is packed: the local model server and the speech program in the resource
# folder become their builds for any x86-64 (scripts/model-programs.sh --portable), each with
# its shared libraries and the CPU kernel variants beside it, in place of the builds for the
# building machine's processor that `make install` takes.
#
# CPACK_KV_PORTABLE_PROGRAMS lists "FOLDER/PROGRAM=BUILT_DIR" for each. A portable build that
# is not there leaves the machine's own build in the package, with a warning; with
# CPACK_KV_PORTABLE_REQUIRED on (`make package` sets it) the package is not made at all.
set(kv_resources
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KV_RESOURCE_DIR}")
foreach(entry IN LISTS CPACK_KV_PORTABLE_PROGRAMS)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} companion)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 built)
  get_filename_component(folder ${companion} DIRECTORY)
  get_filename_component(program ${companion} NAME)
  if(NOT EXISTS "${built}/${program}")
    set(said "${program} for any x86-64 is not built (scripts/model-programs.sh --portable builds it into ${built})")
    if(CPACK_KV_PORTABLE_REQUIRED)
      message(FATAL_ERROR "${said}")
    endif()
    message(WARNING "${said}: the package carries the build for this machine's processor")
    continue()
  endif()
  file(REMOVE_RECURSE "${kv_resources}/${folder}")
  file(GLOB libraries "${built}/lib*.so*")
  # file(COPY), not file(INSTALL): CPack runs this with DESTDIR set to the staged tree, which
  # file(INSTALL) would put in front of the path a second time.
  file(COPY "${built}/${program}" DESTINATION "${kv_resources}/${folder}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  if(libraries)
    file(COPY ${libraries} DESTINATION "${kv_resources}/${folder}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# Run by CPack while it stages a package (CPACK_INSTALL_SCRIPTS): builds each Windows build
# tree's release_files (every module the release packs, so none is missing or stale), then
# installs the tree (CPACK_KF_TREES) into the staging folder, stripped, as
# `cmake --install TREE --strip` does. The stripped modules' PE time stamp is the commit's time
# (CPACK_KF_SOURCE_DATE_EPOCH), so two releases of one commit pack the same files.
if(CPACK_KF_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KF_SOURCE_DATE_EPOCH})
endif()
foreach(tree ${CPACK_KF_TREES})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} --target release_files -j ${CPACK_KF_JOBS}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the release files of ${tree} failed:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${tree} --prefix ${CMAKE_INSTALL_PREFIX} --strip
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing ${tree} failed")
  endif()
endforeach()

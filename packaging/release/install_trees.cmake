# Run by CPack while it stages a package (CPACK_INSTALL_SCRIPTS): installs each Windows build
# tree (CPACK_KF_TREES) into the staging folder, stripped, as `cmake --install TREE --strip` does.
foreach(tree ${CPACK_KF_TREES})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${tree} --prefix ${CMAKE_INSTALL_PREFIX} --strip
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing ${tree} failed (are its modules built?)")
  endif()
endforeach()

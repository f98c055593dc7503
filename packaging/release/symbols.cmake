# Makes the symbols archive (cmake -P, from packaging/release's target symbols): builds each
# tree's release_files, installs its symbols component (the modules' PDB and DWARF files) into
# STAGE/TOP, and packs STAGE/TOP into the ZIP ARCHIVE.
#   -DTREE32=win32-tree -DTREE64=win64-tree -DJOBS=n -DSTAGE=folder -DTOP=name -DARCHIVE=file.zip
file(REMOVE_RECURSE ${STAGE})
file(REMOVE ${ARCHIVE})
foreach(tree ${TREE32} ${TREE64})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} --target release_files -j ${JOBS}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the release files of ${tree} failed:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${tree} --component symbols --prefix ${STAGE}/${TOP}
                  OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing the symbols of ${tree} failed")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip ${TOP}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing ${ARCHIVE} failed")
endif()

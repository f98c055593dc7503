# The modules' version resource reads the release version from a header made here.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/modules/version/kf_version.h @ONLY)

# kf_add_module(NAME name [INSTALL] SOURCES ... LIBS ... [DEF file] [FRAMEWORK lib]
# [SUFFIX .dll]): one COM server module, file <name>.ax (or the suffix given) in bin/, linked
# with the framework library (kf_framework by default). Its image entry point is the
# framework's DllEntryPoint (which starts the C runtime itself), it exports what the .def file
# lists (the modules' shared export list by default), by undecorated name, and it links the
# runtime statically so that it imports system DLLs only. INSTALL puts it in x86/ or x64/ of the release folder.
function(kf_add_module)
  cmake_parse_arguments(M "INSTALL" "NAME;DEF;FRAMEWORK;SUFFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT M_FRAMEWORK)
    set(M_FRAMEWORK kf_framework)
  endif()
  if(NOT M_DEF)
    set(M_DEF ${PROJECT_SOURCE_DIR}/modules/module_exports.def)
  endif()
  if(NOT M_SUFFIX)
    set(M_SUFFIX .ax)
  endif()
  add_library(${M_NAME} MODULE ${M_SOURCES} ${M_DEF})
  set_target_properties(${M_NAME} PROPERTIES PREFIX "" SUFFIX "${M_SUFFIX}")
  target_link_libraries(${M_NAME} PRIVATE ${M_LIBS} ${M_FRAMEWORK})
  # The version resource's kf_version.h.
  target_include_directories(${M_NAME} PRIVATE ${CMAKE_BINARY_DIR}/modules/version)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # i686: stdcall names carry their argument size; the .def names map to them.
    target_link_options(${M_NAME} PRIVATE -Wl,-e,_DllEntryPoint@12 -Wl,--enable-stdcall-fixup)
  else()
    target_link_options(${M_NAME} PRIVATE -Wl,-e,DllEntryPoint)
  endif()
  # The same sources give the same module: no link time in it (the release sets the time stamp
  # when it strips the file, from the commit), so the PDB's identifier, a hash of the image, is
  # the same in every build too, and so is the DWARF file (time stamp 0). Only the PDB's own
  # signature field holds the time of the link. The PDB (public symbols, which WinDbg and Visual Studio read)
  # and a DWARF copy of the debugging information (gdb) lie beside the module in bin/.
  target_link_options(${M_NAME} PRIVATE -Wl,--no-insert-timestamp
                      -Wl,--pdb=$<TARGET_FILE_DIR:${M_NAME}>/${M_NAME}.pdb)
  add_custom_command(TARGET ${M_NAME} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                             ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${M_NAME}>
                             $<TARGET_FILE:${M_NAME}>.debug
                     VERBATIM)
  if(M_INSTALL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(arch x86)
    else()
      set(arch x64)
    endif()
    install(TARGETS ${M_NAME} LIBRARY DESTINATION ${arch} RUNTIME DESTINATION ${arch})
    # The installed (stripped) module names its debugging file, which gdb then finds beside it
    # or in the symbols archive's folder of the same architecture.
    set(installed "\${CMAKE_INSTALL_PREFIX}/${arch}/$<TARGET_FILE_NAME:${M_NAME}>")
    install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.gnu_debuglink ${installed}
                                  COMMAND_ERROR_IS_FATAL ANY)
                  execute_process(COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${M_NAME}>.debug
                                          ${installed}
                                  COMMAND_ERROR_IS_FATAL ANY)")
    install(FILES $<TARGET_FILE_DIR:${M_NAME}>/${M_NAME}.pdb $<TARGET_FILE:${M_NAME}>.debug
            DESTINATION ${arch} COMPONENT symbols EXCLUDE_FROM_ALL)
    set_property(GLOBAL APPEND PROPERTY KF_RELEASE_TARGETS ${M_NAME})
  endif()
endfunction()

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
  if(M_INSTALL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(arch x86)
    else()
      set(arch x64)
    endif()
    install(TARGETS ${M_NAME} LIBRARY DESTINATION ${arch} RUNTIME DESTINATION ${arch})
  endif()
endfunction()

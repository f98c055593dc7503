# Read by CPack once per package (CPACK_PROJECT_CONFIG_FILE): the ZIP unpacks into one folder of
# its name and also holds register.cmd and unregister.cmd; the installer, which registers the
# modules itself, is named -setup.exe.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_KF_BINARY_DIR};korvane_flip_release;zip_scripts;/")
elseif(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()

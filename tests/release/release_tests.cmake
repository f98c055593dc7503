# The release tests, run in the release tree (packaging/release, after its package target):
# the ZIP and the installer under Wine, each scenario in a Wine prefix of its own, checked with
# release_check of the win32 and the win64 tree (tests/release/CMakeLists.txt builds them).
set(kf_release_tests ${KF_SOURCE}/tests/release)
set(kf_check32 ${KF_WIN32_TREE}/bin/release_check.exe)
set(kf_check64 ${KF_WIN64_TREE}/bin/release_check.exe)
set(kf_release_work ${CMAKE_BINARY_DIR}/tests)
set(kf_release_base ${kf_release_work}/base-prefix)
find_program(KF_OBJDUMP32 NAMES i686-w64-mingw32-objdump REQUIRED)
find_program(KF_OBJDUMP64 NAMES x86_64-w64-mingw32-objdump REQUIRED)

add_test(NAME release_base_prefix COMMAND ${KF_SOURCE}/scripts/wine-prefix.sh ${kf_release_base})
set_tests_properties(release_base_prefix PROPERTIES FIXTURES_SETUP release_base TIMEOUT 300)

add_test(NAME release_zip
         COMMAND bash ${kf_release_tests}/zip_test.sh ${KF_SOURCE} ${kf_release_base}
                 ${kf_release_work}/zip ${KF_RELEASE_ZIP} ${kf_check32} ${kf_check64} ${KF_VERSION}
                 ${KF_OBJDUMP32} ${KF_OBJDUMP64} "${KF_RELEASE_MODULES}")
foreach(scenario once twice moved 32bit failing)
  add_test(NAME release_installer_${scenario}
           COMMAND bash ${kf_release_tests}/installer_test.sh ${KF_SOURCE} ${kf_release_base}
                   ${kf_release_work}/installer-${scenario} ${KF_RELEASE_SETUP} ${kf_check32}
                   ${kf_check64} ${KF_VERSION} ${scenario} "${KF_RELEASE_MODULES}")
endforeach()
set_tests_properties(release_zip release_installer_once release_installer_twice
                     release_installer_moved release_installer_32bit release_installer_failing
                     PROPERTIES FIXTURES_REQUIRED release_base TIMEOUT 600)
# What every module's version resource and the Add/Remove Programs entry name.
set(kf_release_environment "KF_RELEASE_PUBLISHER=${KF_COMPANY}" "KF_RELEASE_PRODUCT=${KF_PRODUCT}")
set_tests_properties(release_zip release_installer_once release_installer_twice
                     release_installer_moved release_installer_32bit release_installer_failing
                     PROPERTIES ENVIRONMENT "${kf_release_environment}")

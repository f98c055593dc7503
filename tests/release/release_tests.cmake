# The release tests, run in the release tree (packaging/release, after its package and symbols
# targets):
# the ZIP and the installer under Wine, each scenario in a Wine prefix of its own, checked with
# release_check of the win32 and the win64 tree (tests/release/CMakeLists.txt builds them).
set(kf_release_tests ${KF_SOURCE}/tests/release)
set(kf_check32 ${KF_WIN32_TREE}/bin/release_check.exe)
set(kf_check64 ${KF_WIN64_TREE}/bin/release_check.exe)
set(kf_release_work ${CMAKE_BINARY_DIR}/tests)
set(kf_release_base ${kf_release_work}/base-prefix)
find_program(KF_OBJDUMP32 NAMES i686-w64-mingw32-objdump REQUIRED)
find_program(KF_OBJDUMP64 NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(KF_PDBUTIL NAMES llvm-pdbutil REQUIRED)
set(kf_holder32 ${KF_WIN32_TREE}/bin/release_holder.exe)
set(kf_holder64 ${KF_WIN64_TREE}/bin/release_holder.exe)
# The older version the clean checkout releases, for the upgrade and downgrade tests.
if(KF_VERSION_MAJOR GREATER 0)
  math(EXPR kf_older_major "${KF_VERSION_MAJOR} - 1")
  set(kf_older ${kf_older_major}.9.0)
elseif(KF_VERSION_MINOR GREATER 0)
  math(EXPR kf_older_minor "${KF_VERSION_MINOR} - 1")
  set(kf_older 0.${kf_older_minor}.0)
else()
  set(kf_older 0.0.0)
endif()
set(kf_older_setup ${kf_release_work}/clone/build/release/korvane-flip-${kf_older}-setup.exe)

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

add_test(NAME release_symbols
         COMMAND bash ${kf_release_tests}/symbols_test.sh ${KF_SOURCE} ${kf_release_work}/symbols
                 ${KF_RELEASE_ZIP} ${KF_RELEASE_SYMBOLS} ${KF_VERSION} ${KF_OBJDUMP32} ${KF_OBJDUMP64}
                 ${KF_PDBUTIL} "${KF_RELEASE_MODULES}")
add_test(NAME release_kit
         COMMAND bash ${kf_release_tests}/kit_test.sh ${KF_SOURCE} ${kf_release_base}
                 ${kf_release_work}/kit ${KF_RELEASE_ZIP} ${KF_RELEASE_SETUP} ${KF_VERSION})
set_tests_properties(release_kit PROPERTIES FIXTURES_REQUIRED release_base TIMEOUT 600)

# A clean checkout releases the older version (which the upgrade tests install first).
add_test(NAME release_clean_checkout
         COMMAND bash ${kf_release_tests}/clone_test.sh ${KF_SOURCE} ${kf_release_base}
                 ${kf_release_work}/clone ${KF_RELEASE_ZIP} ${kf_check32} ${kf_check64} ${kf_older}
                 ${KF_OBJDUMP32} ${KF_OBJDUMP64} "${KF_RELEASE_MODULES}" ${KF_RELEASE_JOBS})
set_tests_properties(release_clean_checkout PROPERTIES FIXTURES_REQUIRED release_base
                     FIXTURES_SETUP release_older TIMEOUT 1200)
foreach(scenario inuse downgrade interactive)
  add_test(NAME release_upgrade_${scenario}
           COMMAND bash ${kf_release_tests}/upgrade_test.sh ${KF_SOURCE} ${kf_release_base}
                   ${kf_release_work}/upgrade-${scenario} ${KF_RELEASE_SETUP} ${kf_older_setup}
                   ${kf_check32} ${kf_check64} ${KF_VERSION} ${kf_older} ${kf_holder32} ${kf_holder64}
                   ${scenario} "${KF_RELEASE_MODULES}" ${KF_WIN32_TREE}/bin/release_answer.exe)
  set_tests_properties(release_upgrade_${scenario} PROPERTIES
                       FIXTURES_REQUIRED "release_base;release_older" TIMEOUT 600)
endforeach()

# What every module's version resource and the Add/Remove Programs entry name.
set(kf_release_environment "KF_RELEASE_PUBLISHER=${KF_COMPANY}" "KF_RELEASE_PRODUCT=${KF_PRODUCT}")
set_tests_properties(release_zip release_installer_once release_installer_twice
                     release_installer_moved release_installer_32bit release_installer_failing
                     release_clean_checkout release_upgrade_inuse release_upgrade_downgrade
                     release_upgrade_interactive PROPERTIES ENVIRONMENT "${kf_release_environment}")

# Tests that change the registry run in Wine prefixes of their own, each a copy of one base
# prefix that the module tests make once (tests/modules, fixture registration_base).
set(KF_BASE_PREFIX ${CMAKE_BINARY_DIR}/tests/modules/prefixes/base)
# The system's filter mapper classes, which a private prefix may have unregistered.
set(KF_CLSID_FILTER_MAPPER2 "{CDA42200-BD88-11D0-BD4E-00A0C911CE86}")
set(KF_CLSID_FILTER_MAPPER "{E436EBB2-524F-11CE-9F53-0020AF0BA770}")

# kf_private_prefix(FIXTURE name PREFIX dir [WITHOUT mapper2 mapper]): a CTest fixture, test
# <name>_prefix, that makes dir a copy of the base prefix with the named mapper classes
# unregistered (mapper2: IFilterMapper2's, mapper: the legacy IFilterMapper's).
function(kf_private_prefix)
  cmake_parse_arguments(P "" "FIXTURE;PREFIX" "WITHOUT" ${ARGN})
  set(clsids)
  foreach(mapper ${P_WITHOUT})
    if(mapper STREQUAL "mapper2")
      list(APPEND clsids ${KF_CLSID_FILTER_MAPPER2})
    elseif(mapper STREQUAL "mapper")
      list(APPEND clsids ${KF_CLSID_FILTER_MAPPER})
    else()
      message(FATAL_ERROR "kf_private_prefix(${P_FIXTURE}): WITHOUT takes mapper2 and mapper, not '${mapper}'")
    endif()
  endforeach()
  add_test(NAME ${P_FIXTURE}_prefix
           COMMAND ${PROJECT_SOURCE_DIR}/tests/modules/private_prefix.sh ${PROJECT_SOURCE_DIR}
                   ${KF_BASE_PREFIX} ${P_PREFIX} ${clsids})
  set_tests_properties(${P_FIXTURE}_prefix PROPERTIES FIXTURES_SETUP ${P_FIXTURE}
                       FIXTURES_REQUIRED registration_base TIMEOUT 300)
  kf_in_wine_session()
endfunction()

# The Wine session of the tree's prefix as a CTest fixture: wine_session_start keeps the
# prefix's wineserver running and boots its services with their output detached
# (scripts/wine-session.sh says why), the tests require it, and wine_session_stop ends the
# session after the last of them. `ctest -R name` runs the two with the test, so one test
# takes seconds, not as long as the session's services live.
add_test(NAME wine_session_start
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh start ${KF_WINEPREFIX} ${KF_WINE})
add_test(NAME wine_session_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh stop ${KF_WINEPREFIX})
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 300)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session TIMEOUT 60)

# kf_in_wine_session(): every test of the calling folder, once the folder is read, requires
# the session too (added to the fixtures it already requires) and has the tree's Wine loader
# in KF_WINE (for scripts that start the tree's programs themselves). kf_add_test and
# kf_private_prefix call it, so a folder with either needs nothing more.
function(kf_in_wine_session)
  get_property(deferred DIRECTORY PROPERTY KF_WINE_SESSION_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY KF_WINE_SESSION_DEFERRED ON)
    cmake_language(DEFER CALL kf_require_wine_session)
  endif()
endfunction()

function(kf_require_wine_session)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} FIXTURES_REQUIRED fixtures)
    if(NOT fixtures)
      set(fixtures "")
    endif()
    list(APPEND fixtures wine_session)
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment)
      set(environment "")
    endif()
    list(APPEND environment KF_WINE=${KF_WINE})
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${fixtures}" ENVIRONMENT "${environment}")
  endforeach()
endfunction()

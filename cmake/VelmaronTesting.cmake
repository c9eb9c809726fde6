find_package(GTest REQUIRED)
include(GoogleTest)

# vel_add_test(name SOURCES ... [LIBS ...] [DISPLAY]): one GoogleTest executable whose cases CTest runs
# one by one. DISPLAY marks tests that start their own X server, so CTest can keep them apart.
function(vel_add_test name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vel_test_main vel_test_support GTest::gtest GTest::gmock GTest::gtest_main vel_warnings)
  set(labels unit)
  if(ARG_DISPLAY)
    set(labels display)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${labels} TIMEOUT 120)
endfunction()

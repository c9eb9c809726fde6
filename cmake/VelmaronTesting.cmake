find_package(GTest REQUIRED)
include(GoogleTest)

# vel_add_test(name SOURCES ... [LIBS ...] [DISPLAY] [SERIAL]): one GoogleTest executable whose cases CTest
# runs one by one. DISPLAY marks tests that start their own X server. SERIAL marks tests that measure real
# time (repeat rates, held keys): CTest runs each of them alone, so the rest of the suite cannot starve them.
function(vel_add_test name)
  cmake_parse_arguments(ARG "DISPLAY;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vel_test_main vel_test_support GTest::gtest GTest::gmock GTest::gtest_main vel_warnings)
  set(labels unit)
  if(ARG_DISPLAY)
    set(labels display)
  endif()
  set(properties LABELS ${labels} TIMEOUT 120)
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(VEL_SANITIZE)
    # Child processes (the message box) inherit this, so a leak inside a system library does not change
    # their exit code and with it the answer the test reads.
    list(APPEND properties ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan_suppressions.txt")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

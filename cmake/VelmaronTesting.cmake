find_package(GTest REQUIRED)
include(GoogleTest)

# vel_add_test(name SOURCES ... [LIBS ...] [DISPLAY] [SERIAL] [OPENMP_ONE_THREAD]): one GoogleTest executable
# whose cases CTest runs one by one. DISPLAY marks tests that start their own X server. SERIAL marks tests that
# measure real time (repeat rates, held keys): CTest runs each of them alone, so the rest of the suite cannot
# starve them. OPENMP_ONE_THREAD runs a program that links Tesseract with its OpenMP team held to one thread,
# as the player holds it: the OpenMP library reads that limit from the environment when it is loaded, before
# the program's main, so CTest sets it.
function(vel_add_test name)
  cmake_parse_arguments(ARG "DISPLAY;SERIAL;OPENMP_ONE_THREAD" "" "SOURCES;LIBS" ${ARGN})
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
  if(ARG_OPENMP_ONE_THREAD)
    list(APPEND properties ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1")
  endif()
  if(VEL_SANITIZE)
    # Child processes (the message box) inherit this, so a leak inside a system library does not change
    # their exit code and with it the answer the test reads.
    list(APPEND properties ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan_suppressions.txt")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

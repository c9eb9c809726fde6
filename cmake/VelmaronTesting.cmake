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

# vel_carry_modules(program SECTION target [SECTION target ...]): once the program is linked, stores each built
# target in its section .velrsrc.SECTION.1, as the player carries its modules, and relinks the program when
# one of them changes.
function(vel_carry_modules program)
  set(pairs ${ARGN})
  set(args)
  while(pairs)
    list(POP_FRONT pairs section target)
    add_dependencies(${program} ${target})
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${target}>)
    list(APPEND args --add-section .velrsrc.${section}.1=$<TARGET_FILE:${target}>
                     --set-section-flags .velrsrc.${section}.1=noload,readonly)
  endwhile()
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} ${args} $<TARGET_FILE:${program}>
    COMMENT "Storing its modules in ${program}")
endfunction()

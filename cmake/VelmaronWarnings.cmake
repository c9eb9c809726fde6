# Warning flags shared by every target of the project.
add_library(vel_warnings INTERFACE)
target_compile_options(vel_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wno-missing-field-initializers)
# GCC 12's flow-based checks misfire inside its own std::string when inlining decides differently (a change of
# optimisation level or a precompiled header is enough); they stay warnings, never errors.
target_compile_options(vel_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overflow>)
if(VEL_WERROR)
  target_compile_options(vel_warnings INTERFACE -Werror)
endif()

if(VEL_SANITIZE)
  # UBSan only prints by default; not recovering makes undefined behaviour fail the test that ran into it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis misreads the sanitizers' instrumentation (std::regex and std::function at -O2 are
  # flagged as uninitialised), which -Werror would turn into a failed build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(vel_warnings INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# vel_library(name SOURCES ... [LIBS ...]): one static library per source folder.
function(vel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE vel_warnings)
endfunction()

if(VEL_BUILD_FUZZERS)
  # Coverage instrumentation and sanitizers in every library, so libFuzzer can steer into them; only the
  # fuzz targets link libFuzzer's own main.
  # Undefined behaviour stops the fuzzer and leaves a crash input, instead of one line in a long log.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

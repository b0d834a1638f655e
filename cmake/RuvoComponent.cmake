# ruvo_component(<name> [DEPS <component>...] [LIBS <target>...] [PCH <header>...])
#
# One library per folder under src/: ruvo_<name> is built from every .cc file
# in src/<name>/ and its subfolders (test/ and bench/ excluded). DEPS names the
# components below this one: each must come before <name> in RUVO_COMPONENTS
# (the configure fails otherwise), so dependencies point one way, downward.
# LIBS names third-party targets. When tests are on, src/<name>/test/*_test.cc become the
# GoogleTest binary ruvo_<name>_tests, registered with CTest.
#
# With RUVO_PCH on, the library and its tests are compiled against one
# precompiled header each: the standard headers of RUVO_STD_PCH, the
# component's PCH headers (the heavy headers most of its files include) and,
# for the tests, GoogleTest. Parsing those headers once per target instead of
# once per file roughly halves a cold build.
set(RUVO_STD_PCH <algorithm> <cstdint> <functional> <map> <memory> <optional> <string>
    <string_view> <unordered_map> <utility> <variant> <vector>)

function(ruvo_precompile target)
  if(RUVO_PCH)
    target_precompile_headers(${target} PRIVATE ${RUVO_STD_PCH} ${ARGN})
    # GCC 12 no longer treats libstdc++ code reached through a precompiled
    # header as a system header's and reports its known false -Warray-bounds
    # overflows in inlined std::string concatenation; they stay warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=array-bounds)
    endif()
  endif()
endfunction()

# With RUVO_UNITY on, the files of a target are compiled eight at a time as
# one translation unit: the templates they share are instantiated and
# generated once per batch instead of once per file, which takes about a
# quarter off a cold build. Names at namespace scope of one target's files
# must therefore differ, file-local helpers included.
function(ruvo_batch target)
  if(RUVO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

function(ruvo_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_LIBS;PCH" ${ARGN})
  list(FIND RUVO_COMPONENTS ${name} own_index)
  if(own_index LESS 0)
    message(FATAL_ERROR "component ${name} is not listed in RUVO_COMPONENTS")
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    list(FIND RUVO_COMPONENTS ${dep} dep_index)
    if(dep_index LESS 0 OR NOT dep_index LESS own_index)
      message(FATAL_ERROR "component ${name} names ${dep} in DEPS, which does not come "
                          "before it in RUVO_COMPONENTS")
    endif()
    if(NOT TARGET ruvo_${dep})
      message(FATAL_ERROR "component ${name} names ${dep} in DEPS, which has no folder")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY RUVO_DEFINED_COMPONENTS ${name})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cc")
  list(FILTER sources EXCLUDE REGEX "/(test|bench)/")
  set(target ruvo_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}/src")
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${target} ${scope} ruvo_${dep})
  endforeach()
  target_link_libraries(${target} ${scope} ${ARG_LIBS})
  if(sources)
    ruvo_strict_warnings(${target})
    ruvo_precompile(${target} ${ARG_PCH})
    ruvo_batch(${target})
  endif()

  if(RUVO_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS "${dir}/test/*_test.cc")
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_LIBS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
                                 RUVO_TEST_DATA_DIR="${dir}/test/data")
      ruvo_strict_warnings(${target}_tests)
      # Test code runs briefly: compiled without optimisation it builds about
      # a quarter faster. The code under test keeps the tree's own flags.
      target_compile_options(${target}_tests PRIVATE -O0)
      ruvo_precompile(${target}_tests ${ARG_PCH} <gtest/gtest.h>)
      ruvo_batch(${target}_tests)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES LABELS "${name}")
    endif()
  endif()
endfunction()

function(ruvo_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 (the Release build of the benchmarks) reports overflows,
  # frees and uninitialised reads (of a std::optional<std::vector> moved out
  # of a Result) inside inlined libstdc++ code that cannot happen; they stay
  # warnings there. Every other build keeps them as errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=free-nonheap-object
                          -Wno-error=stringop-overflow -Wno-error=array-bounds
                          -Wno-error=maybe-uninitialized>)
  endif()
endfunction()

# Compile settings every target of the project shares: the warnings (errors
# in the presets and in CI, KEST_WERROR), and the sanitizer build instruments
# everything it links.
option(KEST_WERROR "Treat warnings as errors" OFF)
option(KEST_PCH "Precompile the standard headers most sources include" ON)
set(KEST_WARNINGS -Wall -Wextra)
if(KEST_WERROR)
  list(APPEND KEST_WARNINGS -Werror)
endif()
set(KEST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# The coverage build instruments every target of the tree, the harness and
# the stand-ins included (they run in forked and chrooted children, which
# write their counters through kest::exit_child). Atomic counters: threads
# and concurrent children share them.
option(KEST_COVERAGE "Build with gcc's --coverage" OFF)
if(KEST_COVERAGE)
  add_compile_options(--coverage -fprofile-update=atomic -fprofile-abs-path)
  add_link_options(--coverage)
  add_compile_definitions(KEST_COVERAGE KEST_COVERAGE_DIR="${CMAKE_BINARY_DIR}")
endif()
set(KEST_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)

function(kest_target target)
  target_compile_options(${target} PRIVATE ${KEST_WARNINGS})
  if(KEST_SANITIZE)
    target_compile_options(${target} PRIVATE ${KEST_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${KEST_SANITIZE_FLAGS})
  endif()
  if(KEST_FUZZ)
    target_compile_options(${target} PRIVATE ${KEST_FUZZ_FLAGS})
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The standard headers nearly every source of a library includes, compiled
# once per target instead of once per source.
function(kest_common_headers target)
  if(KEST_PCH)
    target_precompile_headers(${target} PRIVATE
      <cerrno> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <memory> <string> <string_view>)
  endif()
endfunction()

# A shared library exports its C names only (cmake/exports.map).
function(kest_c_exports target)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
endfunction()

# Labels for every test that gtest_discover_tests finds in target: its list
# of names exists only once CTest has read the discovered tests, so a script
# read after them sets the labels (passing a list through the discovery's
# PROPERTIES splits it).
function(kest_test_labels target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
    "if(DEFINED ${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Every test source parses GoogleTest, gmock and the standard library first,
# which costs more than most tests' own code: with KEST_PCH the first test
# binary precompiles them and every other one reuses that (the test builds
# share one set of flags; GCC refuses a header built with others, and
# -Winvalid-pch makes that an error).
function(kest_test_pch target)
  if(NOT KEST_PCH)
    return()
  endif()
  get_property(host GLOBAL PROPERTY KEST_TEST_PCH_HOST)
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE <gmock/gmock.h> <gtest/gtest.h>
      <cerrno> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <memory> <string>
      <string_view> <vector>)
    set_property(GLOBAL PROPERTY KEST_TEST_PCH_HOST ${target})
  endif()
endfunction()

# One GoogleTest binary per module: <name>_tests from *_test.cpp and, for tests
# that need the appliance sandbox, <name>_sandbox_tests from *_sandbox_test.cpp
# labelled "sandbox". Every test also carries the module's name as a label
# (ctest -L disk). A parameterised case's entry is named by its table's
# name generator alone: the discovery would otherwise append the printed
# parameter, which for a struct is its raw bytes (addresses included) and
# changes from build to build.
function(kest_test_module name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB plain CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB boxed CONFIGURE_DEPENDS ${dir}/*_sandbox_test.cpp)
  list(REMOVE_ITEM plain ${boxed})
  if(plain)
    add_executable(${name}_tests ${plain})
    kest_target(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} kest_testsupport GTest::gmock GTest::gtest_main)
    kest_test_pch(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
    kest_test_labels(${name}_tests unit ${name})
  endif()
  if(boxed)
    add_executable(${name}_sandbox_tests ${boxed})
    kest_target(${name}_sandbox_tests)
    target_link_libraries(${name}_sandbox_tests PRIVATE ${ARG_LIBS} kest_appliance GTest::gmock GTest::gtest_main)
    kest_test_pch(${name}_sandbox_tests)
    gtest_discover_tests(${name}_sandbox_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
    kest_test_labels(${name}_sandbox_tests sandbox ${name})
  endif()
endfunction()

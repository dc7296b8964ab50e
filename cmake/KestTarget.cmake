# Compile settings every target of the project shares: warnings are errors,
# and the sanitizer build instruments everything it links.
set(KEST_WARNINGS -Wall -Wextra -Werror)
set(KEST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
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

# One GoogleTest binary per module: <name>_tests from *_test.cpp and, for tests
# that need the appliance sandbox, <name>_sandbox_tests from *_sandbox_test.cpp
# labelled "sandbox".
function(kest_test_module name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB plain CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB boxed CONFIGURE_DEPENDS ${dir}/*_sandbox_test.cpp)
  list(REMOVE_ITEM plain ${boxed})
  if(plain)
    add_executable(${name}_tests ${plain})
    kest_target(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} kest_testsupport GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
  if(boxed)
    add_executable(${name}_sandbox_tests ${boxed})
    kest_target(${name}_sandbox_tests)
    target_link_libraries(${name}_sandbox_tests PRIVATE ${ARG_LIBS} kest_appliance GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_sandbox_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sandbox)
  endif()
endfunction()

# Warning flags for the project's own targets (not for third-party code).
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Optimisation of a test executable's own sources, given after the build type's: scripts/test builds
# them at -O0, where they compile in half the time; the libraries under test and the shared fixtures
# keep the build type's flags.
set(KX_TEST_OPT "" CACHE STRING "Optimisation flag for the test executables' own sources, e.g. -O0")
function(kx_test_opt target)
  if(KX_TEST_OPT)
    target_compile_options(${target} PRIVATE ${KX_TEST_OPT})
  endif()
endfunction()

# kx_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; every TEST in it becomes a CTest test.
function(kx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  kx_warnings(${name})
  kx_test_opt(${name})
  # Every test executable takes the test framework's and the standard library's headers
  # precompiled once (tests/CMakeLists.txt).
  if(TARGET kxtestpch)
    target_precompile_headers(${name} REUSE_FROM kxtestpch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

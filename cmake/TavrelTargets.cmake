# Per-target build settings. Nothing here touches global flags: every target opts in
# through tavrel_target_settings(), so third-party code is compiled as its authors intended.

function(tavrel_target_settings target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion
                                             -Wno-missing-field-initializers)
    if(TAVREL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12's flow analysis reports moved-from std::optional/std::vector members and
        # libstdc++'s <regex> internals as "maybe uninitialized" at -O2 under the sanitizers.
        # Keep the warning visible, but do not let these false positives fail the build.
        target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
      endif()
    endif()
    if(TAVREL_SANITIZE)
      target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                               -fno-sanitize-recover=undefined)
      target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    endif()
    if(TAVREL_LINKER)
      # Linking is most of an incremental rebuild: some 70 programs link the same static libraries.
      target_link_options(${target} PRIVATE -fuse-ld=${TAVREL_LINKER})
    endif()
  endif()
endfunction()

# A library's sources compiled in batches when TAVREL_UNITY_BUILD is on: the headers they share are
# read and their inline code generated once per batch. A source's file-local helpers must then have
# names of their own within the library.
function(tavrel_unity_build target)
  if(TAVREL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVREL_UNITY_BATCH_SIZE})
  endif()
endfunction()

# tavrel_library(<folder> SOURCES ... DEPS ...): the library target tavrel_<folder>.
function(tavrel_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target tavrel_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(tavrel::${folder} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavrel_target_settings(${target})
  tavrel_unity_build(${target})
endfunction()

# tavrel_demo_token_tests(<test>...): the tests copy the run's demo token (made once by the test
# demo_token_template, see tests/CMakeLists.txt) instead of making their own.
function(tavrel_demo_token_tests)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED demo_token)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TAVREL_DEMO_TOKEN_TEMPLATE=${TAVREL_DEMO_TOKEN_TEMPLATE}")
  endforeach()
endfunction()

# tavrel_test(<name> SOURCES ... DEPS ... LABELS ... [SHARDS n] [COST c] [DEMO_TOKEN]): one
# GoogleTest program registered with CTest as one test, or as n shards that run side by side
# (GoogleTest's own sharding). A program's cases share its process, so what a fixture makes once
# per program (a token, a PKI, responders) is made once per run; a failing case is named in the
# program's output. COST is the program's run time in seconds, so that CTest starts the long
# programs first; DEMO_TOKEN: the program uses the demo token.
function(tavrel_test name)
  cmake_parse_arguments(ARG "DEMO_TOKEN" "SHARDS;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavrel_test_support GTest::gtest_main GTest::gmock)
  tavrel_target_settings(${name})
  if(NOT CMAKE_CROSSCOMPILING)
    target_precompile_headers(${name} REUSE_FROM tavrel_test_pch)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Listing the tests needs the emulator (Wine); do it when the tests run, not in every build.
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
    return()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 1)
  endif()
  set(tests)
  if(ARG_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${name})
    list(APPEND tests ${name})
  else()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}_${index} COMMAND ${name})
      set_tests_properties(${name}_${index} PROPERTIES
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND tests ${name}_${index})
    endforeach()
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}" COST ${ARG_COST})
  if(ARG_DEMO_TOKEN)
    tavrel_demo_token_tests(${tests})
  endif()
endfunction()

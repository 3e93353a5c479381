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
endfunction()

# tavrel_test(<name> SOURCES ... DEPS ... LABELS ...): one GoogleTest program registered with CTest.
function(tavrel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavrel_test_support GTest::gtest_main GTest::gmock)
  tavrel_target_settings(${name})
  if(CMAKE_CROSSCOMPILING)
    # Listing the tests needs the emulator (Wine); do it when the tests run, not in every build.
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, for
# std::thread and std::mutex). The libraries come from scripts/windows-deps, which writes the
# list of their prefixes to deps.cmake in its cache folder; tests run under Wine when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

if(DEFINED ENV{TAVREL_WINDOWS_DEPS})
  set(tavrel_windows_deps $ENV{TAVREL_WINDOWS_DEPS})
else()
  set(tavrel_windows_deps $ENV{HOME}/.cache/tavrel/windows-deps)
endif()
if(NOT EXISTS ${tavrel_windows_deps}/deps.cmake)
  message(FATAL_ERROR "The Windows libraries are not built yet: run scripts/windows-deps first.")
endif()
include(${tavrel_windows_deps}/deps.cmake)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TAVREL_WINDOWS_DEP_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows .pc files, never the host's.
set(pkg_dirs "")
foreach(prefix IN LISTS TAVREL_WINDOWS_DEP_PREFIXES)
  list(APPEND pkg_dirs ${prefix}/lib/pkgconfig ${prefix}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_dirs "${pkg_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# -O2, as the Linux CI builds: at -O3, GCC 12 reports copies of impossible sizes inside libstdc++'s
# std::string and std::vector (-Wrestrict, -Wstringop-overread; GCC bugs 105329 and 105651), which
# warnings-as-errors would turn into failed builds of correct code.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of release builds")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CURL_STATICLIB ON)

# Static runtime: the executables start under Wine (and on a bare Windows) without MinGW's DLLs.
# qpdf's exported target names OpenSSL and libjpeg as bare -l flags, so the folders are given too.
set(link_flags "-static -static-libgcc -static-libstdc++")
foreach(prefix IN LISTS TAVREL_WINDOWS_DEP_PREFIXES)
  string(APPEND link_flags " -L${prefix}/lib")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")

# Test programs and the tests' discovery run through Wine.
find_program(TAVREL_WINE_RUNNER wine PATHS ${CMAKE_CURRENT_LIST_DIR}/../scripts NO_DEFAULT_PATH)
if(TAVREL_WINE_RUNNER AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVREL_WINE_RUNNER})
endif()

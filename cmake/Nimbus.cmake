# Shared build rules. Source files are picked up by name so that adding a file needs no build edit:
#   *Win.cpp    only in the Windows build (the platform layer over Win32)
#   *Posix.cpp  only in the native builds (the small POSIX layer that lets OS-free code link and run
#               under the sanitizers)
#   other .cpp  in every build

if(WIN32)
  set(NIMBUS_WINDOWS ON)
else()
  set(NIMBUS_WINDOWS OFF)
endif()

set(NIMBUS_COMMON_FLAGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(NIMBUS_WINDOWS)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  # Win64 GCC cannot align spilled 256-bit locals; unaligned moves keep AVX2 code safe.
  add_compile_options(-Wa,-muse-unaligned-vector-move)
  add_link_options(-static -static-libgcc -static-libstdc++)
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
  endif()
  # Line tables only: a crash's addresses still resolve to functions and lines, and full debug
  # information roughly doubled the compile time of the larger files.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
elseif(NIMBUS_TREE STREQUAL "native")
  # The sanitizer trees keep line tables (-g1): their reports name function, file and line all the same,
  # and full debug information took half the compile time of the larger files under the sanitizers.
  set(NIMBUS_SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${NIMBUS_SAN})
  add_link_options(${NIMBUS_SAN})
  # Each test case runs in a process of its own, and a position-independent test program spent a quarter
  # of its start applying relocations: the programs are linked at a fixed address.
  add_link_options(-no-pie)
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Debug)
  endif()
  set(CMAKE_CXX_FLAGS_DEBUG "-O1 -g1")
elseif(NIMBUS_TREE STREQUAL "tsan")
  # The thread sanitizer tree: the OS-free core and the portable loop with their tests. Unlike the ASan
  # tree it keeps the production pool arena, so the pool allocator runs here under several threads.
  set(NIMBUS_SAN -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${NIMBUS_SAN})
  add_link_options(${NIMBUS_SAN})
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Debug)
  endif()
  set(CMAKE_CXX_FLAGS_DEBUG "-O1 -g1")
elseif(NIMBUS_TREE STREQUAL "fuzz")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(NIMBUS_TREE STREQUAL "bench")
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release)
  endif()
endif()

function(nimbus_collect_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(keep)
  foreach(f IN LISTS all)
    if(f MATCHES "Win\\.cpp$")
      if(NIMBUS_WINDOWS)
        list(APPEND keep ${f})
      endif()
    elseif(f MATCHES "Posix\\.cpp$")
      if(NOT NIMBUS_WINDOWS)
        list(APPEND keep ${f})
      endif()
    else()
      list(APPEND keep ${f})
    endif()
  endforeach()
  set(${out} ${keep} PARENT_SCOPE)
endfunction()

# In the Windows tree most of a Windows layer file's compile time was parsing <windows.h>. A target's files
# that include it get it compiled once for the target; its other files are left without, so portable code
# never sees the header's macros.
function(nimbus_windows_header_files out)
  set(keep)
  foreach(s IN LISTS ARGN)
    file(STRINGS ${s} hit REGEX "^#include <windows\\.h>" LIMIT_COUNT 1)
    if(hit)
      list(APPEND keep ${s})
    endif()
  endforeach()
  set(${out} ${keep} PARENT_SCOPE)
endfunction()

function(nimbus_precompile_windows_header target)
  if(NOT NIMBUS_WINDOWS)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  nimbus_windows_header_files(with ${srcs})
  foreach(s IN LISTS srcs)
    if(NOT s IN_LIST with)
      set_source_files_properties(${s} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE <windows.h>)
endfunction()

# Options a test, fuzz or bench source declares about itself in lines of the form
#   // test-option: win-only | native-only | serial | tsan | link:<target> | timeout:<seconds> | lock:<name>
# (tsan: also built and run in the thread sanitizer tree, which otherwise takes only tests/NClasses;
# timeout: the limit of each case; lock: a resource shared by every process of the machine or of the Wine
# prefix, such as a folder whose place the program itself fixes, that the file's cases need to themselves:
# no two tests holding the same lock run at once)
function(nimbus_read_options src prefix out)
  file(STRINGS ${src} lines REGEX "^// ${prefix}-option:")
  set(opts)
  foreach(l IN LISTS lines)
    string(REGEX REPLACE "^// ${prefix}-option:[ ]*" "" rest "${l}")
    separate_arguments(words UNIX_COMMAND "${rest}")
    list(APPEND opts ${words})
  endforeach()
  set(${out} ${opts} PARENT_SCOPE)
endfunction()

# Maps a link option to a real target: peers used only by tests and benchmarks.
function(nimbus_link_option target opt)
  if(opt STREQUAL "zlib")
    find_package(ZLIB REQUIRED)
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
  elseif(opt STREQUAL "crypto")
    find_package(OpenSSL REQUIRED)
    target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
  elseif(opt STREQUAL "freetype")
    find_package(Freetype REQUIRED)
    target_link_libraries(${target} PRIVATE Freetype::Freetype)
  elseif(opt STREQUAL "librsvg")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(NIMBUS_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
    target_link_libraries(${target} PRIVATE PkgConfig::NIMBUS_RSVG)
  elseif(opt STREQUAL "ssl")
    find_package(OpenSSL REQUIRED)
    target_link_libraries(${target} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
  else()
    target_link_libraries(${target} PRIVATE ${opt})
  endif()
endfunction()

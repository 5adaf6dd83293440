# Shared build settings and the helpers every folder uses.
#
# Source files whose name ends in _win.cpp call Win32 (or the platform layer) and are
# built for Windows only; every other source builds on the host compiler too.

option(KELVANE_WERROR "Treat warnings as errors" ON)
option(KELVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (host)" OFF)
option(KELVANE_FUZZ "Build the libFuzzer targets (host, clang)" OFF)
option(KELVANE_BENCH "Build the benchmarks (host)" OFF)
option(KELVANE_RELEASE "Build the installers as they ship (Windows, preset release)" OFF)

add_library(kelvane_options INTERFACE)
target_compile_options(kelvane_options INTERFACE -Wall -Wextra -Wpedantic -fno-omit-frame-pointer)
if(KELVANE_WERROR)
  target_compile_options(kelvane_options INTERFACE -Werror)
endif()
# The oldest Windows the programs run on: Windows 2000 SP4. Its headers' view is what the
# program's own sources see, so that a direct call of a newer function does not compile;
# newer functions are looked up at run time (platform/optional_win.h), and the import
# check (tools/check_imports.py, the import_check test) proves the import tables.
set(KELVANE_OLDEST_WINDOWS "2000sp4" CACHE INTERNAL "The oldest Windows, as tools/check_imports.py names it")
if(WIN32)
  target_compile_definitions(kelvane_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                       _WIN32_WINNT=0x0500 WINVER=0x0500 NTDDI_VERSION=0x05000400
                                                       _WIN32_IE=0x0500)
  # Processor faults are turned into C++ exceptions; that needs unwinding from any
  # instruction.
  target_compile_options(kelvane_options INTERFACE -fnon-call-exceptions -mno-omit-leaf-frame-pointer)
  target_link_options(kelvane_options INTERFACE -static -static-libgcc -static-libstdc++)
  if(KELVANE_RELEASE)
    # One section per function, so that the linker can drop what nothing calls; no
    # build paths in the code or its debug information (source files are named from the
    # source root, the compiling directory is "."), no link time in the headers: the same
    # sources give the same bytes wherever and whenever they are built. The build tree's
    # map comes last so that it wins when the tree is inside the sources.
    # No -fdata-sections: for Windows targets GCC then gives every writable variable a
    # .data$ section of its own, zero-initialised ones too, so that buffers meant for
    # .bss (which costs no file bytes) are stored in the file as zeros.
    target_compile_options(kelvane_options INTERFACE -ffunction-sections
      "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
    target_link_options(kelvane_options INTERFACE -Wl,--gc-sections -Wl,--no-insert-timestamp)
  else()
    target_link_options(kelvane_options INTERFACE -Wl,--disable-long-section-names)
  endif()
endif()
if(KELVANE_SANITIZE AND NOT WIN32)
  target_compile_options(kelvane_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  target_link_options(kelvane_options INTERFACE -fsanitize=address,undefined)
endif()

# kelvane_glob_sources(VAR DIR): the .cpp files in DIR. A folder without any fails the
# configure: a misspelt or emptied folder must not turn into an empty library or a test
# executable that silently tests nothing.
function(kelvane_glob_sources var dir)
  file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT found)
    message(FATAL_ERROR "No .cpp source in ${dir}")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# kelvane_library(NAME DIR [SUBDIRS dir...] [DEPS target...] [WIN_LIBS lib...])
# One library per source folder; it links only the folders below it.
function(kelvane_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS;WIN_LIBS" ${ARGN})
  set(sources)
  foreach(dir "." ${ARG_SUBDIRS})
    kelvane_glob_sources(found "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    list(APPEND sources ${found})
  endforeach()
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC kelvane_options ${ARG_DEPS})
    if(WIN32 AND ARG_WIN_LIBS)
      target_link_libraries(${name} PUBLIC ${ARG_WIN_LIBS})
    endif()
  else()
    # Only Windows sources, and this is a host build.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE kelvane_options ${ARG_DEPS})
  endif()
endfunction()

# kelvane_test(NAME DIR DEPS target... [SUBDIRS dir...] [WINDOWS_ONLY])
# One test executable per folder of tests (one ctest entry: a Wine start costs ~0.5 s),
# with the tests of its subfolders (those of the library's own subfolders), which
# include the folder's helpers by their plain names.
function(kelvane_test name)
  cmake_parse_arguments(ARG "WINDOWS_ONLY" "" "DEPS;SUBDIRS" ${ARGN})
  if(ARG_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  set(sources)
  foreach(dir "." ${ARG_SUBDIRS})
    kelvane_glob_sources(found "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    list(APPEND sources ${found})
  endforeach()
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  if(NOT sources)
    # Every test of the folder calls Win32: nothing to build on the host.
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE kelvane_testing ${ARG_DEPS} gmock_main)
  if(WIN32)
    # Console subsystem so that the runner's output reaches ctest.
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

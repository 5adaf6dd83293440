# Shared build settings and the helpers every folder uses.
#
# Source files whose name ends in _win.cpp call Win32 (or the platform layer) and are
# built for Windows only; every other source builds on the host compiler too.

option(KELVANE_WERROR "Treat warnings as errors" ON)
option(KELVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (host)" OFF)
option(KELVANE_FUZZ "Build the libFuzzer targets (host, clang)" OFF)
option(KELVANE_BENCH "Build the benchmarks (host)" OFF)
option(KELVANE_RELEASE "Build the installers as they ship (Windows, preset release)" OFF)
option(KELVANE_WHOLE_PROGRAM "Release: compile each installer as one source (kelvane_whole_program below)" ON)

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
    # A compiler cache that rewrites the include directories relative to the build
    # tree (ccache's base_dir) gets the same names through the relative maps: the
    # sources' and the generated headers' (generated/ in the build tree).
    file(RELATIVE_PATH _source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
    string(REGEX REPLACE "/+$" "" _source_from_build "${_source_from_build}")
    target_compile_options(kelvane_options INTERFACE -ffunction-sections
      "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${_source_from_build}/="
      "-ffile-prefix-map=generated/=./generated/" "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
    target_link_options(kelvane_options INTERFACE -Wl,--gc-sections -Wl,--no-insert-timestamp)
    # Smaller code that behaves the same: no run-time type information (the code uses
    # no dynamic_cast or typeid; exceptions still carry their types), and a 4-byte stack
    # alignment, which is all that 32-bit Windows promises a function anyway (the
    # program has no SSE code that would need more), so no function realigns its stack.
    target_compile_options(kelvane_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
                                                     -mpreferred-stack-boundary=2)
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

# kelvane_check_no_rtti(file...): fails the configure, in every preset, when a source
# uses dynamic_cast or typeid: the release build has no run-time type information
# (-fno-rtti above), so such a source would build here and fail only there.
function(kelvane_check_no_rtti)
  foreach(file ${ARGN})
    file(STRINGS "${file}" uses REGEX "^[^/]*(dynamic_cast<|typeid\\()")
    if(uses)
      file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${file}")
      message(FATAL_ERROR "${name} uses dynamic_cast or typeid: the programs are built without run-time type "
                          "information (cmake/Kelvane.cmake); ask the object instead (a virtual function, "
                          "a failure's typeNumber() or Failure::asSystemError()).")
    endif()
  endforeach()
endfunction()

# kelvane_folders(VAR SUBDIRS_ONLY SUBDIRS...): the folders whose sources make a library
# or a test executable: the folder itself and its SUBDIRS, or only the SUBDIRS when the
# folder keeps its sources in them (SUBDIRS_ONLY: it holds headers and CMakeLists.txt).
function(kelvane_folders var subdirs_only)
  if(subdirs_only)
    set(${var} ${ARGN} PARENT_SCOPE)
  else()
    set(${var} "." ${ARGN} PARENT_SCOPE)
  endif()
endfunction()

# kelvane_library(NAME DIR [SUBDIRS dir...] [SUBDIRS_ONLY] [DEPS target...] [WIN_LIBS lib...])
# One library per source folder; it links only the folders below it.
function(kelvane_library name)
  cmake_parse_arguments(ARG "SUBDIRS_ONLY" "" "SUBDIRS;DEPS;WIN_LIBS" ${ARGN})
  kelvane_folders(folders "${ARG_SUBDIRS_ONLY}" ${ARG_SUBDIRS})
  set(sources)
  foreach(dir ${folders})
    kelvane_glob_sources(found "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    list(APPEND sources ${found})
  endforeach()
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  kelvane_check_no_rtti(${sources})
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

# kelvane_test(NAME DIR DEPS target... [SUBDIRS dir...] [SUBDIRS_ONLY] [WINDOWS_ONLY])
# One test executable per folder of tests (one ctest entry: a Wine start costs ~0.5 s),
# with the tests of its subfolders (those of the library's own subfolders), which
# include the folder's helpers by their plain names.
function(kelvane_test name)
  cmake_parse_arguments(ARG "WINDOWS_ONLY;SUBDIRS_ONLY" "" "DEPS;SUBDIRS" ${ARGN})
  if(ARG_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  kelvane_folders(folders "${ARG_SUBDIRS_ONLY}" ${ARG_SUBDIRS})
  set(sources)
  foreach(dir ${folders})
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

# File-local names that cmake/whole_program.py does not find but that two sources both
# define: "file.cpp:name", renamed to name_file while that file is read. A pair shows
# as a redefinition when the release build compiles its whole-program source.
set(KELVANE_WHOLE_PROGRAM_RENAMES "" CACHE INTERNAL "File-local names renamed in the whole-program source")

# kelvane_whole_program(TARGET PROGRAM name [SEPARATE file...])
# Builds TARGET from one object, the object library PROGRAM (made by the first call that
# names it, shared by the next): every C++ source of TARGET but the SEPARATE ones and of
# the kelvane libraries it links, compiled as one source with -fwhole-program (below).
# TARGET keeps the SEPARATE sources, its other sources (resources) and its libraries,
# from which the linker then takes only what is not C++ of the program's own.
function(kelvane_whole_program target)
  cmake_parse_arguments(ARG "" "PROGRAM" "SEPARATE" ${ARGN})
  if(NOT KELVANE_WHOLE_PROGRAM)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(kept)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
    set(separate FALSE)
    foreach(s ${ARG_SEPARATE})
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE sp)
      if(sp STREQUAL path)
        set(separate TRUE)
      endif()
    endforeach()
    if(separate OR NOT source MATCHES "\\.cpp$")
      list(APPEND kept "${source}")
    endif()
  endforeach()
  if(NOT TARGET ${ARG_PROGRAM})
    kelvane_whole_program_source(generated ${target} SEPARATE ${ARG_SEPARATE})
    add_library(${ARG_PROGRAM} OBJECT "${generated}")
    get_target_property(libraries ${target} LINK_LIBRARIES)
    target_link_libraries(${ARG_PROGRAM} PRIVATE ${libraries})
    target_include_directories(${ARG_PROGRAM} PRIVATE "${PROJECT_SOURCE_DIR}/cmake")
    # A class of a header with a member of a source's anonymous namespace is fine when
    # the whole program is one source: nothing else can see that class.
    target_compile_options(${ARG_PROGRAM} PRIVATE -fwhole-program -Wno-subobject-linkage)
    # Compiled without a compiler cache: a cache that names it relative to the build
    # tree (ccache's base_dir) would give its debug information another file name than
    # a build without one, and the exe names its debug file by checksum.
    set_target_properties(${ARG_PROGRAM} PROPERTIES CXX_COMPILER_LAUNCHER "")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${ARG_PROGRAM}>)
endfunction()

# kelvane_whole_program_source(OUT TARGET [SEPARATE file...])
# A build step that writes <binary dir>/TARGET_program.cpp (cmake/whole_program.py), one
# C++ source that includes every .cpp file of
# the kelvane libraries TARGET links (bottom layer first) and of TARGET itself, but for
# the SEPARATE ones, and sets OUT to its path. Compiled with -fwhole-program, the
# compiler sees the whole program at once: it inlines across the files, drops what
# nothing calls and keeps only the entry points that whole_program.h declares. Unlike
# link-time optimisation with this toolchain, the debug information stays whole, inlined
# frames included (scripts/symbolize), and unlike other compilers' LTO it keeps
# -fnon-call-exceptions, which the fault translation needs.
function(kelvane_whole_program_source out target)
  cmake_parse_arguments(ARG "" "" "SEPARATE" ${ARGN})
  # The kelvane libraries below the target, each after everything it links.
  set(order)
  set(visiting)
  function(_kelvane_visit lib)
    if(NOT TARGET ${lib} OR lib IN_LIST order OR lib IN_LIST visiting)
      return()
    endif()
    list(APPEND visiting ${lib})
    set(visiting ${visiting} PARENT_SCOPE)
    get_target_property(type ${lib} TYPE)
    set(deps)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(deps ${lib} LINK_LIBRARIES)
    endif()
    foreach(dep ${deps})
      if(dep MATCHES "^kelvane_")
        _kelvane_visit(${dep})
      endif()
    endforeach()
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND order ${lib})
    endif()
    set(order ${order} PARENT_SCOPE)
  endfunction()
  get_target_property(direct ${target} LINK_LIBRARIES)
  foreach(dep ${direct})
    if(dep MATCHES "^kelvane_")
      _kelvane_visit(${dep})
    endif()
  endforeach()
  set(files)
  foreach(lib ${order} ${target})
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(sources ${lib} SOURCES)
    foreach(source ${sources})
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
      set(separate FALSE)
      foreach(s ${ARG_SEPARATE})
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE sp)
        if(sp STREQUAL path)
          set(separate TRUE)
        endif()
      endforeach()
      if(NOT separate)
        list(APPEND files "${path}")
      endif()
    endforeach()
  endforeach()
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_program.cpp")
  set(renames)
  foreach(pair ${KELVANE_WHOLE_PROGRAM_RENAMES})
    list(APPEND renames --rename "${pair}")
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/whole_program.py" --output "${generated}"
            --title "the program ${target}" ${renames} ${files}
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/whole_program.py" ${files}
    COMMENT "Whole-program source ${target}_program.cpp"
    VERBATIM)
  set(${out} "${generated}" PARENT_SCOPE)
endfunction()

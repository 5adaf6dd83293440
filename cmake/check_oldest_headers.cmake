# A check that the program's sources see only the oldest Windows' declarations: with the
# compile definitions of kelvane_options, a call of a function of an older Windows
# compiles and a call of a newer one does not.
#
#   cmake -DCOMPILER=<c++ compiler> -DDEFINITIONS=<a;b;...> -DWORK=<folder> -P check_oldest_headers.cmake

# call | compiles
set(cases
  "CreateFileW(L\"x\", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr)|yes"
  "GetFileSizeEx(nullptr, nullptr)|yes"
  "GetTickCount64()|no"
  "InitializeConditionVariable(nullptr)|no"
  "CreateSymbolicLinkW(L\"a\", L\"b\", 0)|no"
)
set(flags)
foreach(definition ${DEFINITIONS})
  list(APPEND flags "-D${definition}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 call)
  list(GET parts 1 expected)
  file(WRITE "${WORK}/call.cpp" "#include <windows.h>\nvoid probe() { (void)${call}; }\n")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only ${flags} "${WORK}/call.cpp"
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(expected STREQUAL "yes" AND NOT result EQUAL 0)
    message(SEND_ERROR "${call} does not compile against the oldest Windows' headers:\n${errors}")
  elseif(expected STREQUAL "no" AND result EQUAL 0)
    message(SEND_ERROR "${call} compiles, though the oldest Windows lacks it")
  elseif(expected STREQUAL "no" AND NOT errors MATCHES "not declared")
    message(SEND_ERROR "${call} fails for another reason than a missing declaration:\n${errors}")
  else()
    message(STATUS "${call}: compiles ${expected}")
  endif()
endforeach()

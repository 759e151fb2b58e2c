# SPDX-License-Identifier: MIT
# In the sanitizer build, the code that no fuzz target runs (the programs'
# command lines and mains, the sweep, the catalogue's network loop) is
# compiled unoptimized: the sanitizers find in it at -O0 all they find at
# -O1, and Asio's and Beast's templates compile in a third of the time. The
# code the fuzz targets run keeps -O1, so that each target's seconds try as
# many inputs as before.
function(sievebench_not_fuzzed)
  cmake_parse_arguments(PARSE_ARGV 0 code "" "" "TARGETS;SOURCES")
  if(NOT SIEVEBENCH_SANITIZE)
    return()
  endif()
  foreach(target ${code_TARGETS})
    target_compile_options(${target} PRIVATE -O0)
  endforeach()
  if(code_SOURCES)
    set_source_files_properties(${code_SOURCES} PROPERTIES COMPILE_OPTIONS -O0 SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# SPDX-License-Identifier: MIT
# The heaviest headers (the JSON library, the option parser, GoogleTest)
# cost a few seconds to parse in every source that includes them: each
# target that uses them parses them once, into a precompiled header.
# SIEVEBENCH_PCH=OFF builds without, to check that every source still
# includes what it uses.
option(SIEVEBENCH_PCH "Precompile the heaviest library headers" ON)

function(sievebench_precompile target)
  if(SIEVEBENCH_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

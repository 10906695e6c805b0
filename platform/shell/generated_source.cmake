# What the scripts that write C++ sources during the build share; a script
# run as `cmake -P` includes it.

# Writes `text` into `output`, only when it differs from what is there, so
# that nothing rebuilds for nothing.
function(marlun_write_generated output text)
  if(EXISTS "${output}")
    file(READ "${output}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${output}" "${text}")
endfunction()

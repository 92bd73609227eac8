# The optional parts of the build (the tests, the benchmarks, the LV2 edition, the renderer)
# are each a cache entry QUILLMERE_<PART> of three values:
#   AUTO  (the default) the part is built when what it needs is found for the target; when it
#         is not, or a cross build cannot have it, one configure line says so:
#           -- Quillmere: benchmarks off: Google Benchmark not found (install libbenchmark-dev)
#   ON    the part is wanted: when what it needs is missing, configuring stops with an error
#   OFF   the part is left out, silently
# Any CMake boolean (YES, 1, FALSE, ...) counts as ON or OFF. Once a part is decided, the
# normal variable QUILLMERE_<PART> (which hides the cache entry from here down) is ON or OFF,
# so the folders below test it with if(QUILLMERE_<PART>).

# Declares the part's cache entry.
function(quillmere_part part doc)
  set(QUILLMERE_${part} AUTO CACHE STRING "${doc}: AUTO (when what it needs is found), ON or OFF")
  set_property(CACHE QUILLMERE_${part} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Sets `out` to AUTO, ON or OFF from the cache entry as given.
function(quillmere_part_mode part out)
  string(TOUPPER "$CACHE{QUILLMERE_${part}}" value)
  if(value STREQUAL "AUTO")
    set(mode AUTO)
  elseif(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(mode ON)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0|)$")
    set(mode OFF)
  else()
    message(FATAL_ERROR "QUILLMERE_${part} is AUTO, ON or OFF, not '$CACHE{QUILLMERE_${part}}'")
  endif()
  set(${out} ${mode} PARENT_SCOPE)
endfunction()

# What the part lacks (`label` names it in the message): an error when it was asked for with
# ON, else the one line that says it is off.
function(quillmere_part_lacks part label reason)
  quillmere_part_mode(${part} mode)
  if(mode STREQUAL "ON")
    message(FATAL_ERROR "Quillmere: ${label} asked for (QUILLMERE_${part}=ON), but ${reason}")
  endif()
  message(STATUS "Quillmere: ${label} off: ${reason}")
endfunction()

# Switches the part off for the lacking `reason` (a macro: the variable is the caller's).
macro(quillmere_part_off part label reason)
  quillmere_part_lacks(${part} "${label}" "${reason}")
  set(QUILLMERE_${part} OFF)
endmacro()

# Starts deciding a part: QUILLMERE_<PART> becomes ON unless it is OFF; the caller then
# switches it off where something is missing.
macro(quillmere_part_begin part)
  quillmere_part_mode(${part} _quillmere_mode)
  if(_quillmere_mode STREQUAL "OFF")
    set(QUILLMERE_${part} OFF)
  else()
    set(QUILLMERE_${part} ON)
  endif()
  unset(_quillmere_mode)
endmacro()

# The target a cross build is for, as the messages name it ("Windows AMD64").
set(QUILLMERE_TARGET_NAME "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")

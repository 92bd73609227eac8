# Shared by the export checks of the ELF and the PE modules: the exported names must be
# exactly the expected ones (sorted), all at one address (several names of one entry).
# `expected` defaults to the VST 2.4 entry's two names.
function(expect_entry_exports names addresses)
  set(expected "VSTPluginMain;main")
  if(ARGC GREATER 2)
    set(expected "${ARGV2}")
  endif()
  list(SORT names)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exported: ${names}; expected exactly ${expected}")
  endif()
  list(REMOVE_DUPLICATES addresses)
  list(LENGTH addresses distinct)
  if(NOT distinct EQUAL 1)
    message(FATAL_ERROR "${expected} are different functions: ${addresses}")
  endif()
endfunction()

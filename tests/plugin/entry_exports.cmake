# Shared by the export checks of the ELF and the PE module: the exported names must be exactly
# VSTPluginMain and main, and their addresses one and the same.
function(expect_entry_exports names addresses)
  list(SORT names)
  if(NOT names STREQUAL "VSTPluginMain;main")
    message(FATAL_ERROR "exported: ${names}; expected exactly VSTPluginMain and main")
  endif()
  list(REMOVE_DUPLICATES addresses)
  list(LENGTH addresses distinct)
  if(NOT distinct EQUAL 1)
    message(FATAL_ERROR "VSTPluginMain and main are different functions: ${addresses}")
  endif()
endfunction()

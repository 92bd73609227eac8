# quillmere_add_vst_module(NAME LIBRARY): the VST 2.4 module a host loads, built from the
# folder's vst_entry.cpp and linked with LIBRARY: exactly NAME.so (NAME.dll on Windows),
# exporting VSTPluginMain and main only (the folder's exports.map, exports.def), installed
# where hosts look. Both effects' modules are made by it, alike.
function(quillmere_add_vst_module name library)
  add_library(${name} MODULE vst_entry.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  if(WIN32)
    # The module definition file names the two exports (main as a second name of the entry).
    # -static links the C++ runtime and the threads library in, so that the DLL imports
    # nothing but KERNEL32.dll and msvcrt.dll.
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
    target_sources(${name} PRIVATE exports.def)
    target_link_options(${name} PRIVATE -static)
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so"
                          LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
    target_link_options(${name} PRIVATE
                        "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map"
                        -Wl,-z,defs)
    # Hosts are built against all kinds of C++ runtimes, so the library carries its own.
    # Under the sanitizers the runtimes stay shared instead: AddressSanitizer then sees the
    # library's operator new and delete (and checks that they pair up), and ThreadSanitizer
    # sees one runtime.
    if(NOT QUILLMERE_SANITIZE)
      target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
  # <prefix>/lib/vst is where Linux hosts look (~/.vst with --prefix ~, /usr/local/lib/vst,
  # ...); always lib, never a multiarch library folder. Windows hosts take the DLL from a
  # folder the user picks, so there it goes to <prefix>/vst.
  if(WIN32)
    install(TARGETS ${name} LIBRARY DESTINATION vst COMPONENT plugin)
  else()
    install(TARGETS ${name} LIBRARY DESTINATION lib/vst COMPONENT plugin)
  endif()
endfunction()

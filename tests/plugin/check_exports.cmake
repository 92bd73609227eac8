# Checks the dynamic symbol table of a plug-in module: it defines exactly VSTPluginMain and
# main, both at one address (or exactly the names in EXPORTS, e.g. lv2_descriptor). Without
# sanitizers it must also carry its own C++ runtime.
# Usage: cmake -DNM=nm -DREADELF=readelf -DLIBRARY=Quillmere.so -DSTATIC_RUNTIME=ON
#              [-DEXPORTS=name;...] -P ...
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(names)
set(addresses)
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-f]+) [A-Za-z] (.+)$")
    list(APPEND addresses ${CMAKE_MATCH_1})
    list(APPEND names ${CMAKE_MATCH_2})
  else()
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/entry_exports.cmake)
if(NOT EXPORTS)
  set(EXPORTS "VSTPluginMain;main")
endif()
expect_entry_exports("${names}" "${addresses}" "${EXPORTS}")

if(STATIC_RUNTIME)
  execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "libstdc\\+\\+|libgcc_s")
    message(FATAL_ERROR "the plug-in depends on a shared C++ runtime:\n${dynamic}")
  endif()
endif()
message(STATUS "exports: ${names}")

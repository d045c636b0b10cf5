# Fails when a folder's library calls into a folder it does not link against:
# every symbol that an area's archive leaves undefined and another area's
# archive defines must come from an area below it, one that its rm2_area()
# line in CMakeLists.txt names directly or through the areas it names. With
# SOURCE_DIR, the folder rm2_<x> is <x> below it, and an include of another
# area's header ("<x>/...") must name an area below too; the all-exports
# header ResourceModule2.h, which would hide the folder, is for hosts only.
#
#   cmake -DNM=<nm> [-DCXXFILT=<c++filt>] [-DSOURCE_DIR=<dir>] -DAREAS=<a,b,...>
#         -D<area>_ARCHIVE=<file> -D<area>_BELOW=<a,b,...> -P CheckLayering.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" AREAS "${AREAS}")
foreach(area IN LISTS AREAS)
  string(REPLACE "," ";" ${area}_BELOW "${${area}_BELOW}")
endforeach()

# The strong definitions of every area first: weak ones (inline functions,
# template instances) are made wherever they are used. A name is kept under
# a key of the characters a variable name may have.
foreach(area IN LISTS AREAS)
  execute_process(COMMAND ${NM} -P -g -A ${${area}_ARCHIVE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${${area}_ARCHIVE}")
  endif()
  if(out STREQUAL "")
    message(FATAL_ERROR "no symbols in ${${area}_ARCHIVE}")
  endif()
  string(REPLACE ";" "\\;" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(${area}_LINES "${lines}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[^ ]+: ([^ ]+) [TDBR]( |$)")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set(def_${key} ${area})
    endif()
  endforeach()
endforeach()

set(breaches "")
foreach(area IN LISTS AREAS)
  foreach(line IN LISTS ${area}_LINES)
    if(NOT line MATCHES "^[^[]*\\[([^]]*)\\]: ([^ ]+) U( |$)")
      continue()
    endif()
    set(object ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    string(MAKE_C_IDENTIFIER "${name}" key)
    set(owner "${def_${key}}")
    if(owner STREQUAL "" OR owner STREQUAL area OR owner IN_LIST ${area}_BELOW)
      continue()
    endif()
    if(CXXFILT)
      execute_process(COMMAND ${CXXFILT} ${name} OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    list(APPEND breaches "${area} (${object}) calls ${owner}: ${name}")
  endforeach()
endforeach()

if(SOURCE_DIR)
  foreach(area IN LISTS AREAS)
    string(REGEX REPLACE "^rm2_" "" folder ${area})
    file(GLOB files ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
    foreach(file IN LISTS files)
      get_filename_component(name ${file} NAME)
      file(STRINGS ${file} includes REGEX "^#include \"([a-z]+/|ResourceModule2\\.h\")")
      foreach(line IN LISTS includes)
        if(line MATCHES "ResourceModule2\\.h")
          list(APPEND breaches "${area} (${name}) includes the all-exports header, which is for hosts")
          continue()
        endif()
        string(REGEX REPLACE "^#include \"([a-z]+)/.*" "rm2_\\1" owner "${line}")
        if(owner IN_LIST AREAS AND NOT owner STREQUAL area AND NOT owner IN_LIST ${area}_BELOW)
          list(APPEND breaches "${area} (${name}) includes ${owner}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()

if(breaches)
  list(REMOVE_DUPLICATES breaches)
  list(JOIN breaches "\n  " text)
  message(FATAL_ERROR "calls or includes into a folder that is not below the caller:\n  ${text}")
endif()
list(LENGTH AREAS n)
message(STATUS "${n} folders, every call goes to a folder below the caller")

# The names of the library's export list (cmake/exports.map), in order.
# Used at configure time for the Windows .def file and in script mode by the
# export checks.
function(rm2_read_export_names map out)
  file(STRINGS "${map}" map_lines REGEX "^[ \t]+[A-Za-z_][A-Za-z_0-9]*;[ \t]*$")
  set(names "")
  foreach(line IN LISTS map_lines)
    string(REGEX REPLACE "^[ \t]+([A-Za-z_0-9]+);.*$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no export names found in ${map}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

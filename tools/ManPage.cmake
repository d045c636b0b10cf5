# Script mode: writes the man page OUT of resmod from its own help texts with
# help2man: the program's --help, then one section per command from
# `resmod COMMAND --help`.
#   cmake -DRESMOD=... -DHELP2MAN=... -DVERSION=... -DOUT=... -P ManPage.cmake
execute_process(COMMAND ${RESMOD} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "resmod --help failed: ${rc}")
endif()
string(REGEX REPLACE "^.*\ncommands:\n" "" listing "${top}")
string(REGEX REPLACE "\n\n.*$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z]+) ")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()

# help2man's include file: roff under section headings in brackets.
set(text "[DESCRIPTION]\nresmod is a host of the ResourceModule2 library, which it loads at run time, and a tool for\nthe library's files.\n\n[COMMANDS]\n")
foreach(name ${names})
  execute_process(COMMAND ${RESMOD} ${name} --help OUTPUT_VARIABLE usage RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "resmod ${name} --help failed: ${rc}")
  endif()
  # Backslashes and leading dots or quotes are roff's; the text is shown as it is.
  string(REPLACE "\\" "\\e" usage "${usage}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
  string(APPEND text ".SS ${name}\n.nf\n${usage}.fi\n")
endforeach()
string(APPEND text "[SEE ALSO]\nThe host guide docs/host.md, installed as share/doc/ResourceModule2/host.md.\n")
get_filename_component(dir ${OUT} DIRECTORY)
file(WRITE ${dir}/resmod.h2m "${text}")

execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
                        "--name=a host of the ResourceModule2 library and a tool for its files"
                        --section=1 --include=${dir}/resmod.h2m --output=${OUT} ${RESMOD}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${rc}")
endif()

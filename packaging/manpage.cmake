cmake_policy(VERSION 3.25)
# cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y.z -DOUTPUT=file.1.gz -P manpage.cmake
# A manual page made from the program's --help text: NAME from SUMMARY, the help text as the
# DESCRIPTION, kept as written (no fill), compressed as Debian wants it. A program whose help
# lists "Commands:" (ingest-ctl) gets a COMMANDS section with each command's "help COMMAND".

# Runs the program with the given arguments; its output, escaped for roff, in out_var.
function(help_text out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 30)
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} ${ARGN} failed (${rc}): ${err}")
  endif()
  # roff: backslashes print as \e, a leading "." or "'" would be a request, "-" is a hyphen.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

help_text(help --help)
set(commands "")
string(FIND "${help}" "Commands:" at)
if(at GREATER -1)
  string(SUBSTRING "${help}" ${at} -1 listing)
  string(REGEX MATCHALL "\n  [a-z][a-z\\-]*" words "${listing}")
  foreach(word ${words})
    string(STRIP "${word}" word)
    string(REPLACE "\\-" "-" command "${word}")
    if(command STREQUAL "help" OR command STREQUAL "version")
      continue()
    endif()
    help_text(text help ${command})
    string(APPEND commands ".SS ${word}\n.nf\n${text}.fi\n")
  endforeach()
  if(NOT commands STREQUAL "")
    set(commands ".SH COMMANDS\n${commands}")
  endif()
endif()
string(TOUPPER "${NAME}" upper)
string(TIMESTAMP date "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
get_filename_component(plain ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/${plain}
".TH ${upper} 1 \"${date}\" \"Kelo Tumi Ingest ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}
.fi
${commands}.SH SEE ALSO
.BR Recorder (1),
.BR ingest\\-ctl (1),
.BR Ingest (1)
")
execute_process(COMMAND gzip -9nf ${dir}/${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${dir}/${plain}")
endif()

# cmake -DDIR=folder -DMODE=clear|check -P SanitizerLogs.cmake
# clear: an empty report folder before the tests; check: fail, showing them, if any report came.
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
  return()
endif()
# A report of nothing but "Unable to get registers from thread N." lines is the leak checker's
# own rare failure to read one thread's registers at exit (it then counts that thread's whole stack
# as reachable, and a leak it still finds follows in the same report). Newer sanitizers print it
# only when verbose; here it is shown and not counted as a finding.
set(findings "")
file(GLOB reports ${DIR}/*)
foreach(r ${reports})
  file(READ ${r} text LIMIT 20000)
  # The line starts "==pid==", or "==program==pid==" when reports carry the program's name.
  string(REGEX REPLACE "==([^=\n]+==)?[0-9]+==Unable to get registers from thread [0-9]+\\.\n?" ""
                       rest "${text}")
  string(STRIP "${rest}" rest)
  if(rest STREQUAL "")
    message("== ${r} (the leak checker's own notice, not a finding)\n${text}")
  else()
    message("== ${r}\n${text}")
    list(APPEND findings ${r})
  endif()
endforeach()
if(findings)
  list(LENGTH findings n)
  message(FATAL_ERROR "${n} sanitizer report file(s) in ${DIR}")
endif()
message("no sanitizer findings")

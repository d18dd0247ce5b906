# Writes a man page from a program's --help text, so that the page never drifts from
# the program. Run with cmake -P and:
#   PROGRAM  the program to ask       NAME     its name, as typed
#   SUMMARY  the one line of NAME      VERSION  shown in the page's footer
#   SEE_ALSO pages to mention, "page(1)" each, separated by ","   OUTPUT  the page to write
#   SECTIONS optional roff file of further sections (EXAMPLES, FILES ...) put before SEE ALSO;
#            its @SETTINGS@ becomes the program's --save-settings - output, every key with its
#            default
#
# The help text is read as: a first line "usage: NAME ...", continued on indented
# lines; then paragraphs, headings that are a line ending in ":", and entries of two
# spaces, a term, two or more spaces and its description, continued on lines indented
# deeper; a term too long for its column stands alone, its description on the lines below.

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# Roff: a backslash is written \e, a minus sign \-, and a line must not start with a
# control character.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Lists are separated by ";": hide the help's own semicolons until the page is written.
string(REPLACE ";" "@SEMICOLON@" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

string(TOUPPER "${NAME}" title)
roff("${NAME}" name)
roff("${SUMMARY}" summary)
set(page ".TH ${title} 1 \"\" \"marvane ${VERSION}\" \"User Commands\"\n.SH NAME\n${name} \\- ${summary}\n.SH SYNOPSIS\n")
set(part synopsis)
foreach(line IN LISTS lines)
  if(part STREQUAL "synopsis")
    if(line STREQUAL "")
      string(APPEND page ".SH DESCRIPTION\n")
      set(part body)
      continue()
    endif()
    string(REGEX REPLACE "^(usage:)? *${NAME} *" "" arguments "${line}")
    roff("${arguments}" arguments)
    string(APPEND page "\\fB${name}\\fR ${arguments}\n.br\n")
  elseif(line STREQUAL "")
    string(APPEND page ".PP\n")
  elseif(line MATCHES "^[A-Z][^:]*:$")
    string(REGEX REPLACE ":$" "" heading "${line}")
    roff("${heading}" heading)
    string(APPEND page ".SS ${heading}\n")
  elseif(line MATCHES "^  ([^ ]|[^ ].*[^ ])  +([^ ].*)$")
    roff("${CMAKE_MATCH_1}" term)
    roff("${CMAKE_MATCH_2}" description)
    string(APPEND page ".TP\n\\fB${term}\\fR\n${description}\n")
  elseif(line MATCHES "^  (-[^ ]([^ ]| [^ ])*)$")
    roff("${CMAKE_MATCH_1}" term)
    string(APPEND page ".TP\n\\fB${term}\\fR\n")
  else()
    string(STRIP "${line}" text)
    roff("${text}" text)
    string(APPEND page "${text}\n")
  endif()
endforeach()

if(SECTIONS)
  execute_process(COMMAND "${PROGRAM}" --save-settings - OUTPUT_VARIABLE settings RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --save-settings - failed: ${status}")
  endif()
  string(REPLACE "\\" "\\e" settings "${settings}")
  string(REPLACE "-" "\\-" settings "${settings}")
  file(READ "${SECTIONS}" sections)
  string(REPLACE "@SETTINGS@" ".nf\n${settings}.fi" sections "${sections}")
  string(REPLACE ";" "@SEMICOLON@" sections "${sections}")
  string(APPEND page "${sections}")
endif()

if(SEE_ALSO)
  string(REPLACE "," ";" pages "${SEE_ALSO}")
  set(references "")
  foreach(reference IN LISTS pages)
    string(REGEX REPLACE "^(.*)\\((.*)\\)$" "\\\\fB\\1\\\\fR(\\2)" reference "${reference}")
    string(REPLACE "-" "\\-" reference "${reference}")
    list(APPEND references "${reference}")
  endforeach()
  list(JOIN references ", " references)
  string(APPEND page ".SH SEE ALSO\n${references}\n")
endif()

string(REPLACE "@SEMICOLON@" ";" page "${page}")
file(WRITE "${OUTPUT}" "${page}")

# Links a module's debug twin (cmake -P, from the image build): the module's sources compiled
# with full DWARF (types, variables, scopes), linked like the shipped image with the DWARF kept,
# then proven to hold the shipped image's code and data (LineTableCheck).
#
# clang can make other code when it tracks variable locations (at -Oz it may keep a stack
# adjustment after a call as an add where the plain build pops into a scratch register), so each
# fully described object is compared first with the shipped build's object, both stripped of
# DWARF: an object that differs is replaced by the one with line tables only, and the twin says
# so. With link-time optimization the objects are bitcode and cannot be compared one by one: the
# twin is linked with full DWARF, and linked again with line tables only if the check refuses it.
#
# Variables (lists joined with "|"): LINK (the linker and its options, without inputs and
# outputs), OUT, MAP, IMPLIB, PLAIN, FULL, LINES (the shipped, fully described and line-table
# objects of the same sources, in one order), TAIL (inputs after them: runtime marker and
# library), LTO (ON/OFF), OBJCOPY, OBJDUMP, CHECK (LineTableCheck), TE (the shipped image), WORK
# (a folder for stripped copies), FRAMES (TwinFrames), ENTRY (the entry point's symbol),
# FRAMES_OBJ (the call-frame object it writes).
foreach(v LINK PLAIN FULL LINES TAIL)
  string(REPLACE "|" ";" ${v} "${${v}}")
endforeach()

# The object without its DWARF, as text that does not depend on file offsets.
function(stripped_listing obj tag out_var)
  get_filename_component(name ${obj} NAME)
  set(copy ${WORK}/${name}.${tag}.stripped)
  execute_process(COMMAND ${OBJCOPY} --strip-debug --remove-section=.llvm_addrsig ${obj} ${copy}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${obj}: ${OBJCOPY} failed: ${err}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -s -r -t ${copy} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${copy}: ${OBJDUMP} failed: ${err}")
  endif()
  # The header line names the file.
  string(REGEX REPLACE "[^\n]*file format[^\n]*" "" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
set(chosen "")
set(lines_only "")
list(LENGTH FULL count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET PLAIN ${i} plain)
  list(GET FULL ${i} full)
  list(GET LINES ${i} lines)
  if(LTO)
    list(APPEND chosen ${full})
    continue()
  endif()
  stripped_listing(${plain} plain a)
  stripped_listing(${full} full b)
  if(a STREQUAL b)
    list(APPEND chosen ${full})
  else()
    list(APPEND chosen ${lines})
    get_filename_component(name ${full} NAME_WE)
    list(APPEND lines_only ${name})
  endif()
endforeach()

function(link_and_check objects frames result_var output_var)
  execute_process(COMMAND ${LINK} /implib:${IMPLIB} /map:${MAP} /out:${OUT} ${objects} ${frames} ${TAIL}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "linking ${OUT} failed:\n${out}${err}")
  endif()
  execute_process(COMMAND ${CHECK} ${OUT} ${TE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${rc} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

link_and_check("${chosen}" "" rc text)
if(NOT rc EQUAL 0 AND LTO)
  message(STATUS "${OUT}: with full DWARF the link-time optimized code differs (${text}); linked with line tables only")
  set(chosen ${LINES})
  link_and_check("${chosen}" "" rc text)
  set(lines_only "all sources")
endif()
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${text}")
endif()
# The call frames, worked out from the proven code, linked in (their addresses are relocated
# against the entry point, so the longer section table moves nothing), and the check again.
execute_process(COMMAND ${FRAMES} ${OUT} ${TE} ${ENTRY} ${FRAMES_OBJ} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${out}${err}")
endif()
if(err)
  message(STATUS "${err}")
endif()
link_and_check("${chosen}" ${FRAMES_OBJ} rc text)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "with its call frames: ${text}")
endif()
string(STRIP "${text}" text)
message(STATUS "${text}")
if(lines_only)
  string(REPLACE ";" ", " names "${lines_only}")
  message(STATUS "${OUT}: line tables only for ${names} (full DWARF changes their code)")
endif()

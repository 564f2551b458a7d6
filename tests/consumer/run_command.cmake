# run(COMMAND...): runs a command and stops the script with its output when it
# fails; otherwise leaves its standard output in last_output and both of its
# streams in last_log, in the caller's scope.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
  set(last_log "${out}${err}" PARENT_SCOPE)
endfunction()

# Runs PROGRAM with FLAGS over a corpus holding only INPUT, as a fuzz run would, and checks that
# the run fails, that its output says REPORT, and that INPUT was written as an artifact whose
# name starts with ARTIFACT.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/corpus/input "${INPUT}")
execute_process(COMMAND ${PROGRAM} ${FLAGS} -artifact_prefix=${WORK}/ ${WORK}/corpus
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "the run passed")
endif()
string(FIND "${output}" "${REPORT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the run did not report \"${REPORT}\"")
endif()
file(GLOB artifacts ${WORK}/${ARTIFACT}*)
if(NOT artifacts)
  message(FATAL_ERROR "no artifact ${WORK}/${ARTIFACT}*")
endif()
file(READ ${artifacts} written)
if(NOT written STREQUAL INPUT)
  message(FATAL_ERROR "the artifact holds \"${written}\", not the input")
endif()

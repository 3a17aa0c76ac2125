# Runs the README's game example headless, in a directory tree of its own, and compares what it
# prints with what the README says it prints.
file(REMOVE_RECURSE ${RUN})
foreach(directory data cache runtime tmp)
  file(MAKE_DIRECTORY ${RUN}/${directory})
endforeach()
file(CHMOD ${RUN}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=TOV_ROM_DIR
          --unset=TOV_DIALOG_ANSWER
          TOV_HOST_BACKEND=headless HOME=${RUN} XDG_DATA_HOME=${RUN}/data
          XDG_CACHE_HOME=${RUN}/cache XDG_RUNTIME_DIR=${RUN}/runtime TMPDIR=${RUN}/tmp
          ${LOADER}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status TIMEOUT 60)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "The example exited with ${status} and printed:\n${output}\n"
                      "The README says it prints:\n${expected}")
endif()

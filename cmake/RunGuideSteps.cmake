# cmake -DGUIDE=<guide.md> -DFOLDER=<folder> -DTOOLS=<folder> -P RunGuideSteps.cmake
#
# Does what a guide tells its reader to do, in a fresh FOLDER: writes every
# block marked "file=NAME" there as it stands, then runs the blocks marked
# "sh run" in the guide's order with bash, the project's programs (TOOLS:
# kivo_model_tool as the build machine starts it) first on the PATH. A step
# that fails stops the run, naming the guide's line.
include(${CMAKE_CURRENT_LIST_DIR}/KivoGuideBlocks.cmake)

foreach(required GUIDE FOLDER TOOLS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunGuideSteps.cmake needs -D${required}=...")
  endif()
endforeach()
get_filename_component(guide_name "${GUIDE}" NAME)
kivo_read_guide_blocks("${GUIDE}" block)

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
foreach(i RANGE 1 ${block_COUNT})
  if(block_${i}_INFO MATCHES "(^| )file=([^ ]+)")
    file(WRITE "${FOLDER}/${CMAKE_MATCH_2}" "${block_${i}_TEXT}")
  endif()
endforeach()

foreach(i RANGE 1 ${block_COUNT})
  if(NOT block_${i}_INFO MATCHES "^sh( .*)? run( |$)")
    continue()
  endif()
  set(script "${FOLDER}/step_${block_${i}_LINE}.sh")
  file(WRITE "${script}" "set -e\nexport PATH='${TOOLS}':\"$PATH\"\n${block_${i}_TEXT}")
  execute_process(COMMAND bash "${script}" WORKING_DIRECTORY "${FOLDER}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "docs/${guide_name}:${block_${i}_LINE}: this step failed (${status}):\n"
                        "${block_${i}_TEXT}${said}")
  endif()
  message(STATUS "docs/${guide_name}:${block_${i}_LINE}: done")
endforeach()

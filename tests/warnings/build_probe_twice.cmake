# Builds the warning probe of BUILD_DIR twice; both builds must fail, and on
# the compiler's error for the probe's unused variable.
if(NOT WARNINGS_ARE_ERRORS)
  message("WARNINGS ARE NOT ERRORS IN THIS BUILD (scripts/build.sh makes them errors)")
  return()
endif()
foreach(attempt IN ITEMS first second)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target warning_probe
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "The ${attempt} build of a file with an unused variable succeeded:\n${output}")
  endif()
  if(NOT output MATCHES "error: unused variable")
    message(FATAL_ERROR "The ${attempt} build failed, but not on the unused variable:\n${output}")
  endif()
endforeach()

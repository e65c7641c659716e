# In a build that makes warnings errors (the test, fuzz and CI builds), a file
# that warns must be refused on every build until it is mended, not only on
# the build that first compiles it. The probe is left out of the normal build;
# the test builds it twice. In a build that keeps warnings warnings (a user's
# own), the test says so and is skipped.
set(METADATA_WARNING_PROBE ${CMAKE_CURRENT_BINARY_DIR}/warning_probe/unused_variable.cpp)
file(WRITE ${METADATA_WARNING_PROBE} "int WarningProbe() {\n  int unused = 0;\n  return 1;\n}\n")
add_library(warning_probe OBJECT EXCLUDE_FROM_ALL ${METADATA_WARNING_PROBE})
add_test(NAME build.RefusesAWarningOnEveryBuild
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DWARNINGS_ARE_ERRORS=${CMAKE_COMPILE_WARNING_AS_ERROR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/warnings/build_probe_twice.cmake)
set_tests_properties(build.RefusesAWarningOnEveryBuild PROPERTIES
                     SKIP_REGULAR_EXPRESSION "WARNINGS ARE NOT ERRORS IN THIS BUILD")

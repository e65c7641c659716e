# The browser tests: node's test runner drives headless Chromium (Debian's
# chromium through playwright-core) against a running copy of the service.
# scripts/install-browser-deps.sh installs playwright-core; without it, or
# without node or chromium, the test reports itself skipped.
find_program(METADATA_NODE_EXECUTABLE node)
find_program(METADATA_CHROMIUM_EXECUTABLE NAMES chromium chromium-browser)

if(METADATA_NODE_EXECUTABLE)
  foreach(browser_test IN ITEMS now_playing_page:now_playing road_of_a_track:road_of_a_track)
    string(REPLACE ":" ";" browser_test_parts "${browser_test}")
    list(GET browser_test_parts 0 browser_test_name)
    list(GET browser_test_parts 1 browser_test_file)
    add_test(NAME browser.${browser_test_name}
             COMMAND ${METADATA_NODE_EXECUTABLE} --test --test-reporter=spec
                     ${CMAKE_CURRENT_SOURCE_DIR}/browser/${browser_test_file}.test.js
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/browser)
    set_tests_properties(browser.${browser_test_name} PROPERTIES
      ENVIRONMENT "METADATA_BINARY=$<TARGET_FILE:metadata>;METADATA_TOOLS_DIR=${CMAKE_CURRENT_BINARY_DIR}/tools;METADATA_CHROMIUM=${METADATA_CHROMIUM_EXECUTABLE};METADATA_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/tests/browser-artifacts"
      SKIP_REGULAR_EXPRESSION "BROWSER TESTS SKIPPED"
      TIMEOUT 300)
  endforeach()
else()
  message(STATUS "node not found: the browser tests are left out")
endif()

# The browser tests: node's test runner drives headless Chromium (Debian's
# chromium through playwright-core) against a running copy of the service.
# scripts/install-browser-deps.sh installs playwright-core; without it, or
# without node or chromium, the test reports itself skipped.
find_program(METADATA_NODE_EXECUTABLE node)
find_program(METADATA_CHROMIUM_EXECUTABLE NAMES chromium chromium-browser)

if(METADATA_NODE_EXECUTABLE)
  add_test(NAME browser.now_playing_page
           COMMAND ${METADATA_NODE_EXECUTABLE} --test --test-reporter=spec
                   ${CMAKE_CURRENT_SOURCE_DIR}/browser/now_playing.test.js
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/browser)
  set_tests_properties(browser.now_playing_page PROPERTIES
    ENVIRONMENT "METADATA_BINARY=$<TARGET_FILE:metadata>;METADATA_TOOLS_DIR=${CMAKE_CURRENT_BINARY_DIR}/tools;METADATA_CHROMIUM=${METADATA_CHROMIUM_EXECUTABLE};METADATA_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/tests/browser-artifacts"
    SKIP_REGULAR_EXPRESSION "BROWSER TESTS SKIPPED"
    TIMEOUT 300)
else()
  message(STATUS "node not found: the browser tests are left out")
endif()

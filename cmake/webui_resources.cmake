# Builds the web files of resources/ into the program: a generated source holds
# each file's bytes and the MD5 of the file, both taken at build time, so a
# changed file changes data and hash on the next build (web_ui/webui_resources).

# name in resources/ | the stored constant's suffix | 1 when a 0 byte follows the file
set(METADATA_WEBUI_FILES
  "favicon.ico|Favicon_Ico|1"
  "script.js|Script_Js|0"
  "index.html|Index_Html|0"
  "style.css|Style_Css|0"
  "app-logo.png|App_Logo_Png|1"
  "app-name.png|App_Name_Png|1"
  "logo-512.png|Logo_512_Png|1"
  "api.js|Api_Js|0")

set(_webui_inputs)
foreach(_entry ${METADATA_WEBUI_FILES})
  string(REPLACE "|" ";" _fields "${_entry}")
  list(GET _fields 0 _name)
  list(APPEND _webui_inputs ${CMAKE_SOURCE_DIR}/resources/${_name})
endforeach()

set(_webui_generated ${CMAKE_BINARY_DIR}/generated/webui_stored_files.cpp)
add_custom_command(
  OUTPUT ${_webui_generated}
  COMMAND ${CMAKE_COMMAND}
          "-DRESOURCE_DIR=${CMAKE_SOURCE_DIR}/resources"
          "-DOUTPUT=${_webui_generated}"
          "-DFILES=${METADATA_WEBUI_FILES}"
          -P ${CMAKE_SOURCE_DIR}/cmake/webui_embed.cmake
  DEPENDS ${_webui_inputs} ${CMAKE_SOURCE_DIR}/cmake/webui_embed.cmake
  COMMENT "Embedding the web files of resources/"
  VERBATIM)
target_sources(metadata_core PRIVATE ${_webui_generated})

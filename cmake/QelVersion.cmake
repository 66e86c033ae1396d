# The project's one version number, kept in the VERSION file at the top of
# the source tree; the C builds, the wheel's metadata and the npm package all
# take it from there. Included before project(): sets QEL_VERSION and its
# parts, and qel_version_header(DIR) writes DIR/QelVersion.h for the headers.
set(QEL_VERSION_FILE ${CMAKE_CURRENT_LIST_DIR}/../VERSION)
file(STRINGS ${QEL_VERSION_FILE} QEL_VERSION LIMIT_COUNT 1)
if(NOT QEL_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "${QEL_VERSION_FILE} must hold MAJOR.MINOR.PATCH, not '${QEL_VERSION}'")
endif()
set(QEL_VERSION_MAJOR ${CMAKE_MATCH_1})
set(QEL_VERSION_MINOR ${CMAKE_MATCH_2})
set(QEL_VERSION_PATCH ${CMAKE_MATCH_3})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QEL_VERSION_FILE})

function(qel_version_header dir)
  configure_file(${QEL_VERSION_FILE}/../cmake/QelVersion.h.in ${dir}/QelVersion.h @ONLY)
endfunction()

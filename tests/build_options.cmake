# The defaults of the test and benchmark options, each configured afresh in
# a scratch folder (configuring only; nothing is built):
# - added as a subdirectory of the consumer project, both are off and the
#   consumer's link to QelCoreLib::QelCoreLib resolves;
# - at top level on a machine without GoogleTest and Google Benchmark (their
#   packages hidden), both are off and the library configures alone;
# - asking for the tests there fails with a message naming what to install.
function(configure name)
  file(REMOVE_RECURSE ${WORK}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -B ${WORK}/${name} -G ${GENERATOR} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_off build)
  foreach(option QEL_BUILD_TESTS QEL_BUILD_BENCHMARKS)
    file(STRINGS ${build}/CMakeCache.txt value REGEX "^${option}:BOOL=")
    if(NOT value STREQUAL "${option}:BOOL=OFF")
      message(FATAL_ERROR "${build}: expected ${option} OFF, got '${value}'")
    endif()
  endforeach()
endfunction()

set(without_frameworks -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

configure(subdirectory -S ${SOURCE_DIR}/tests/consumer -DQEL_SOURCE_DIR=${SOURCE_DIR})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer project with QelCoreLib as a subdirectory failed:\n${out}")
endif()
expect_off(${WORK}/subdirectory)

configure(top-level -S ${SOURCE_DIR} ${without_frameworks})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a top-level build without the test frameworks failed:\n${out}")
endif()
expect_off(${WORK}/top-level)

configure(tests-asked -S ${SOURCE_DIR} ${without_frameworks} -DQEL_BUILD_TESTS=ON)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")  # CMake wraps the message
if(rc EQUAL 0 OR NOT flat MATCHES "QEL_BUILD_TESTS is ON but GTest was not found: install it \\(Debian: libgtest-dev")
  message(FATAL_ERROR "asking for the tests without GoogleTest gave no clear error (exit ${rc}):\n${out}")
endif()

# The installed library used as a user would, one step per ctest test:
#   STEP=install     cmake --install of the build tree into a fresh prefix
#   STEP=cmake       the external project in consumer/ (find_package) builds
#                    the C examples of the engine and of the receiver library
#   STEP=pkg-config  the C compiler builds them with the flags of
#                    QelCoreLib.pc and QelReceiver.pc
# Each built example must round-trip a message: exit status 0 and the text
# read back with a good check.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

# `program` sends hello1234 and must print `heard` for it, exit status 0.
function(expect_roundtrip program heard)
  execute_process(COMMAND ${program} hello1234 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "${out}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${heard}")
    message(FATAL_ERROR "${program} did not round-trip hello1234 (exit status ${rc})")
  endif()
endfunction()
set(engine_heard "received  hello1234 check ok")
set(receiver_heard "message hello1234 \\(good")

# The flags of the installed pkg-config file `name`.
function(pkg_config_flags name out)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${name} RESULT_VARIABLE rc OUTPUT_VARIABLE flags
                  ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs ${name} failed: ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(STEP STREQUAL "cmake")
  set(build ${WORK}/cmake-consumer)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
  # The package must come from the scratch prefix, not from an earlier
  # install elsewhere on the machine.
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^QelCoreLib_DIR:")
  if(NOT found MATCHES "=${prefix}/")
    message(FATAL_ERROR "find_package took another QelCoreLib: ${found}")
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  expect_roundtrip(${build}/roundtrip "${engine_heard}")
  expect_roundtrip(${build}/listen "${receiver_heard}")
elseif(STEP STREQUAL "pkg-config")
  # Only the installed package's own files are visible: compiling and
  # linking must need neither FFTW's nor soxr's development files.
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  pkg_config_flags(QelCoreLib engine_flags)
  pkg_config_flags(QelReceiver receiver_flags)
  # The prefix is not on the loader's path: the programs record it.
  run(${C_COMPILER} ${SOURCE_DIR}/examples/roundtrip.c ${engine_flags} -Wl,-rpath,${prefix}/${LIBDIR}
      -o ${WORK}/pkg-config-roundtrip)
  expect_roundtrip(${WORK}/pkg-config-roundtrip "${engine_heard}")
  run(${C_COMPILER} ${SOURCE_DIR}/receiver/examples/listen.c ${receiver_flags} -Wl,-rpath,${prefix}/${LIBDIR}
      -o ${WORK}/pkg-config-listen)
  expect_roundtrip(${WORK}/pkg-config-listen "${receiver_heard}")
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()

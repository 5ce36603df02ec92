# Fails when a program of the packages carries the tests' machine (kit/os/testing): no FakeEnv
# symbol in any of PROGRAMS. CONTROL is a test binary that links it, so an nm that reads nothing
# cannot pass the check.
#   cmake -DNM=nm -DCONTROL=FILE -DPROGRAMS="A;B" -P check_no_fake_env.cmake
function(fake_symbols file out)
  execute_process(COMMAND ${NM} -C ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${file}: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]*kit::os::FakeEnv[^\n]*" found "${symbols}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

fake_symbols(${CONTROL} control)
if(NOT control)
  message(FATAL_ERROR "no FakeEnv symbol read from ${CONTROL}, which links it")
endif()
set(failed "")
foreach(program ${PROGRAMS})
  fake_symbols(${program} found)
  if(found)
    list(GET found 0 first)
    message("${program} carries FakeEnv: ${first}")
    list(APPEND failed ${program})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "programs with the tests' machine in them: ${failed}")
endif()
message("no program carries FakeEnv")

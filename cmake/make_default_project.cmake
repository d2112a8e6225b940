# cmake -DTOOL=<orvo-make-default-project> -DFILE=<code folder>/ndt.ndt -P make_default_project.cmake
# The default project is made by the build, once: an existing one (with its results) stays.
if(NOT EXISTS ${FILE})
  execute_process(COMMAND ${TOOL} ${FILE} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvo-make-default-project could not write ${FILE}")
  endif()
endif()

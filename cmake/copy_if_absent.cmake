# cmake -DDEST=<dir> -DFILES=<a;b;c> -P copy_if_absent.cmake
file(MAKE_DIRECTORY ${DEST})
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  if(NOT EXISTS ${DEST}/${name})
    file(COPY ${f} DESTINATION ${DEST})
  endif()
endforeach()

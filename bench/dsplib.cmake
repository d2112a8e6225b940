# The DSP analyzer library through the whole simulated chain: a full card start
# and one mailbox round trip, against the sleeps the protocol itself asks for.
if(TARGET orvo_kernel AND TARGET gorlan_static)
  orvo_add_bench(bench_dsplib SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_dsplib.cpp LIBS gorlan_static orvo_kernel)
  if(TARGET bench_dsplib)
    foreach(dep gorlan dspprog vexa1 dsp_image)
      if(TARGET ${dep})
        add_dependencies(bench_dsplib ${dep})
      endif()
    endforeach()
  endif()
endif()

# One averaged live hit through the whole simulated chain, struck on demand,
# against the time the record itself takes plus the sleeps the protocol asks for.
if(TARGET orvo_kernel AND TARGET gorlan_static AND TARGET dspprog_model)
  orvo_add_bench(bench_live SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_live.cpp
    LIBS gorlan_static orvo_kernel dspprog_model)
  if(TARGET bench_live)
    foreach(dep gorlan dspprog vexa1 dsp_image)
      if(TARGET ${dep})
        add_dependencies(bench_live ${dep})
      endif()
    endforeach()
  endif()
endif()

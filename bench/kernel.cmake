# Kernel layer and DSP-card driver: client-side transfers on the shipped machine.
orvo_add_bench(bench_kernel SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_kernel.cpp LIBS orvo_kernel)
if(TARGET bench_kernel)
  add_dependencies(bench_kernel vexa1)
endif()

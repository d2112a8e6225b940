# Data fill of one hit and limit evaluation, beside the bare FFTW transforms and
# a plain NumPy pipeline run as a second process.
orvo_add_bench(bench_acq SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_acq.cpp LIBS orvo_core)
if(TARGET bench_acq)
  target_compile_definitions(bench_acq PRIVATE ORVO_PYTHON="${ORVO_PYTHON}")
endif()

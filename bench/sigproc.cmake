# Spectra pipeline of one hit against the bare FFTW transforms of its records.
orvo_add_bench(bench_sigproc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_sigproc.cpp LIBS orvo_core)

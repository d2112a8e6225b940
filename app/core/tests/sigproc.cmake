# The spectra module makes FFTW's planner safe for every thread of the process
# (the DSP library and the simulated card plan transforms too); that call lives
# in FFTW's threads library.
find_library(ORVO_FFTW3F_THREADS NAMES fftw3f_threads REQUIRED)
target_link_libraries(orvo_core PUBLIC ${ORVO_FFTW3F_THREADS})

# The per-sample and per-line loops of the spectra are meant to vectorise;
# GCC's -O2 cost model leaves most of them scalar.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/sigproc.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>;-fno-math-errno")

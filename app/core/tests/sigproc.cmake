# The spectra module makes FFTW's planner safe for every thread of the process
# (the DSP library and the simulated card plan transforms too); that call lives
# in FFTW's threads library.
find_library(ORVO_FFTW3F_THREADS NAMES fftw3f_threads REQUIRED)
target_link_libraries(orvo_core PUBLIC ${ORVO_FFTW3F_THREADS})

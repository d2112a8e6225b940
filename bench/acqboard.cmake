# The acquisition-board driver on an attached simulated board: register
# accesses beside a mutex-guarded array, and a forced FPGA load beside the
# same register traffic written by hand.
orvo_add_bench(bench_acqboard SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_acqboard.cpp LIBS orvo_fenrow2k)
# The analog-input worker pass over 2 ms of scans at the shortest period,
# beside memcpy of the same bytes.
orvo_add_bench(bench_acqrun SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_acqrun.cpp LIBS orvo_fenrow2k)

# Project-file history ring: append and read-back beside hand-written floors.
orvo_add_bench(bench_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_records.cpp LIBS orvo_core)

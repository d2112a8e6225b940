# The production report over a full history ring, in both forms, beside hand-written floors.
orvo_add_bench(bench_prodreport SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_prodreport.cpp LIBS orvo_setup)

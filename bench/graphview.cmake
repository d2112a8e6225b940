# Updating and replotting the two graphs beside a bare QCustomPlot graph.
if(TARGET orvo_inspection)
  orvo_add_bench(bench_graphview SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_graphview.cpp LIBS orvo_inspection)
endif()

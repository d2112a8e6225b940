# The main window's plotting step after a hit beside bare QCustomPlot graphs.
if(TARGET orvo_inspection)
  orvo_add_bench(bench_graphs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_graphs.cpp LIBS orvo_inspection)
endif()

# The time report of a 65,536-sample test on four channels, beside a hand-written floor.
if(TARGET orvo_setup)
  orvo_add_bench(bench_reports SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_reports.cpp LIBS orvo_setup)
endif()

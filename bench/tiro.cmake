# Reading one block from a simulated portable instrument beside the struck-part
# model writing the same records into plain arrays.
if(TARGET tiro)
  orvo_add_bench(bench_tiro SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_tiro.cpp LIBS tiro orvo_simpart)
endif()

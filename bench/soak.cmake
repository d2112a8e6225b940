# 10,000 tests through the real window and core on the scripted card: tests per second,
# resident-memory growth, the longest event-loop gap, every result stored.
if(TARGET orvo_inspection)
  orvo_add_bench(bench_soak SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_soak.cpp ${CMAKE_CURRENT_SOURCE_DIR}/station.h
    LIBS orvo_inspection)
endif()

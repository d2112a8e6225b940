# The main window's test cycle on a scripted card: strike to result shown, and the longest
# time the window's event loop is held during steady passes.
if(TARGET orvo_inspection)
  orvo_add_bench(bench_mainwin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_mainwin.cpp LIBS orvo_inspection)
endif()

# The relay outputs run on timers and the serial module's port: a binary of their own with
# an event loop, the module played by a pseudo-terminal.
orvo_add_gtest(relay_tests LABELS core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/relays/relay_test.cpp
  LIBS orvo_core Qt6::Test)

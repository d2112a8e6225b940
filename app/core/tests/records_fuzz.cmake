# The record readers under libFuzzer (ORVO_FUZZ with clang), otherwise a corpus replay.
orvo_add_fuzz(records_fuzz
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/records_fuzz.cpp
  LIBS orvo_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/records
  OPTIONS -max_len=60416   # a project with a history ring of fifty slots
  LABELS core)

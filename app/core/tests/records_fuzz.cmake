# The record readers under libFuzzer (ORVO_FUZZ with clang), otherwise a corpus replay.
orvo_add_fuzz(records_fuzz
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/records_fuzz.cpp
  LIBS orvo_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/records
  LABELS core)

# Fuzz target of the shared utilities: path splitting and number formatting.
orvo_add_fuzz(fuzz_filepath
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_filepath.cpp
  LIBS orvo_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/filepath_corpus
  LABELS core)

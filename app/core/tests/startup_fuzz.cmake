# Older projects and settings files under libFuzzer (ORVO_FUZZ with clang), otherwise a corpus replay.
orvo_add_fuzz(fuzz_legacyimport
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_legacyimport.cpp
  LIBS orvo_core
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/legacy_corpus
  LABELS core)

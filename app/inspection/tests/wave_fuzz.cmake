# The wave check of the result sounds under libFuzzer (ORVO_FUZZ with clang), otherwise a corpus replay.
orvo_add_fuzz(wave_fuzz
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/wave_fuzz.cpp
  LIBS orvo_inspection
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/wave
  LABELS inspection)

# The data fill's per-sample and per-line loops (time data, overload peaks, FRF
# and dB lines) are meant to vectorise like the spectra module's.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/datafill.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>;-fno-math-errno")
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/limitcheck.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")

# The acquisition chain test renders its records with the struck-part model.
if(TARGET core_tests AND TARGET orvo_simpart)
  target_link_libraries(core_tests PRIVATE orvo_simpart)
endif()

# The whole chain on the simulated card through the bound library, in a process of its own.
orvo_add_gtest(acq_live_tests LABELS core SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/live/acq_live_test.cpp LIBS orvo_core)


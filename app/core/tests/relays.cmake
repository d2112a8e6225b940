# The relay outputs run on timers and the serial module's port: a binary of their own with
# an event loop, the module played by a pseudo-terminal.
orvo_add_gtest(relay_tests LABELS core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/relays/relay_test.cpp
  LIBS orvo_core Qt6::Test)
# The link's partner is a second process speaking the documented format.
target_compile_definitions(relay_tests PRIVATE ORVO_PYTHON="${ORVO_PYTHON}"
  ORVO_LINK_PARTNER="${CMAKE_CURRENT_SOURCE_DIR}/tests/relays/link_partner.py")

# Fuzz targets of the digital inputs: the module's frames, the link's requests, the
# input file's field.
foreach(_target dioframes linkrequest difield)
  orvo_add_fuzz(fuzz_${_target}
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_${_target}.cpp
    LIBS orvo_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/${_target}_corpus
    LABELS core)
endforeach()

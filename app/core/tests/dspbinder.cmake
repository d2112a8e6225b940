# The binder's tests load the real libgorlan.so (and through it the simulated
# card chain) from the code folder.
if(TARGET core_tests AND TARGET gorlan)
  add_dependencies(core_tests gorlan)
  if(TARGET orvo_kernel AND TARGET dspprog AND TARGET vexa1)
    target_compile_definitions(core_tests PRIVATE ORVO_HAVE_SIM_CHAIN=1)
  endif()
endif()

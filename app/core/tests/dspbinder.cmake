# The binder's tests load the real libgorlan.so (and through it the simulated
# card chain) from the code folder.
if(TARGET core_tests AND TARGET gorlan)
  add_dependencies(core_tests gorlan)
endif()

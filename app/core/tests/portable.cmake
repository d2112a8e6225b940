# The device selection dialog runs the real tiro-config of the code folder.
if(TARGET core_widget_tests AND TARGET tiro-config)
  add_dependencies(core_widget_tests tiro-config)
endif()

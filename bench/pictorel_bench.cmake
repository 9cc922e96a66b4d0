target_link_libraries(${name} PRIVATE common benchsupport PkgConfig::MOSQUITTO)
target_compile_definitions(${name} PRIVATE PICTOREL_PROGRAM="$<TARGET_FILE:Pictorel>")
add_dependencies(${name} Pictorel)

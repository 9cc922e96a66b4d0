target_link_libraries(${name} PRIVATE api_clients benchsupport PkgConfig::MOSQUITTO)
target_compile_definitions(${name} PRIVATE QUENTA_PROGRAM="$<TARGET_FILE:Quenta>")
add_dependencies(${name} Quenta)

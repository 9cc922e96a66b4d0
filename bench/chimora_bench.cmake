target_link_libraries(${name} PRIVATE common benchsupport)
target_compile_definitions(${name} PRIVATE CHIMORA_PROGRAM="$<TARGET_FILE:Chimora>")
add_dependencies(${name} Chimora)

target_link_libraries(${name} PRIVATE sysconfig benchsupport)
target_compile_definitions(${name} PRIVATE MARLISK_PROGRAM="$<TARGET_FILE:Marlisk>")
add_dependencies(${name} Marlisk)

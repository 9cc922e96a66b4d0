target_link_libraries(${name} PRIVATE services_updater benchsupport PkgConfig::MOSQUITTO)
target_compile_definitions(${name} PRIVATE UPDATER_PROGRAM="$<TARGET_FILE:Updater>")
add_dependencies(${name} Updater)

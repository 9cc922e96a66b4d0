# The aliases client linked as the REST program links it, against the whole intercom program with
# the board simulator on its serial link.
target_link_libraries(${name} PRIVATE api_clients intercom_access benchsupport
                      PkgConfig::MOSQUITTO)
target_compile_definitions(${name} PRIVATE
    INTERCOM_PROGRAM="$<TARGET_FILE:ZorIntercomeV1>"
    BOARD_SIMULATOR="$<TARGET_FILE:BoardSimulator>")
add_dependencies(${name} ZorIntercomeV1 BoardSimulator)

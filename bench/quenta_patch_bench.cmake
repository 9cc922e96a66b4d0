# Quenta and the intercom program run whole, the board simulator on the intercom's serial link.
target_link_libraries(${name} PRIVATE benchsupport)
target_compile_definitions(${name} PRIVATE
    QUENTA_PROGRAM="$<TARGET_FILE:Quenta>"
    INTERCOM_PROGRAM="$<TARGET_FILE:ZorIntercomeV1>"
    BOARD_SIMULATOR="$<TARGET_FILE:BoardSimulator>")
add_dependencies(${name} Quenta ZorIntercomeV1 BoardSimulator)

# The board frame codec alone: no broker, no serial device.
target_link_libraries(${name} PRIVATE intercom_periph)

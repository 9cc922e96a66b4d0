# The real call processing service with the caller aliases list on file, a recording serial link
# and a real broker; a libmosquitto peer takes the dial commands.
target_link_libraries(${name} PRIVATE intercom_calls benchsupport PkgConfig::MOSQUITTO)

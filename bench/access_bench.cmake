# The real access management service with the caller aliases list on file, a recording serial link
# and a real broker; a libmosquitto peer takes the script commands.
target_link_libraries(${name} PRIVATE intercom_access benchsupport PkgConfig::MOSQUITTO)

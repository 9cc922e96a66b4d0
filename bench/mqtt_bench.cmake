target_link_libraries(${name} PRIVATE common benchsupport PkgConfig::MOSQUITTO)

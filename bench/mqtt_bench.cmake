target_link_libraries(${name} PRIVATE common testsupport PkgConfig::MOSQUITTO)

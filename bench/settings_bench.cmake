# The real settings service, a bare libmosquitto echo beside it, and the load client (this same
# program, started again).
target_link_libraries(${name} PRIVATE intercom_settings benchsupport PkgConfig::MOSQUITTO)

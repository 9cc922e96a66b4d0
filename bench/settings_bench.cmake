# The real settings service, a bare libmosquitto echo beside it, and the load client (this same
# program, started again).
if(TARGET intercom_settings)
    target_link_libraries(${name} PRIVATE intercom_settings benchsupport PkgConfig::MOSQUITTO)
else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

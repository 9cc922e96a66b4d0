# The range list of the storage library and the real apartment ranges service.
if(TARGET intercom_access)
    target_link_libraries(${name} PRIVATE intercom_access benchsupport)
else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# The range list of the storage library and the real apartment ranges service.
target_link_libraries(${name} PRIVATE intercom_access benchsupport)

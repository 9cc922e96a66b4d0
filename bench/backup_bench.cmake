# The backup service's pieces with the real settings services, broker and an FTP server.
target_link_libraries(${name} PRIVATE intercom_backup benchsupport)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})

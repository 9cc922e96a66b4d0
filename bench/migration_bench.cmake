# The migration walk runs the main settings table of the storage library.
target_link_libraries(${name} PRIVATE storage)

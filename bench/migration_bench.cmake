# The migration walk runs the main settings table, beside the layouts' models.
target_link_libraries(${name} PRIVATE shared_versions)

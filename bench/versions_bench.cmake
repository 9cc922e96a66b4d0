# The versioned settings models alone; no storage, no broker.
target_link_libraries(${name} PRIVATE shared_versions)

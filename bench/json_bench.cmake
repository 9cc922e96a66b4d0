target_link_libraries(${name} PRIVATE Brivel)
target_include_directories(${name} SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})

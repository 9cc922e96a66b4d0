# The framework's own models and the two published sections, beside bare RapidJSON.
target_link_libraries(${name} PRIVATE intercom_settings Brivel)
target_include_directories(${name} SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
